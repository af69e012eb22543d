// Kept apart: the X11 headers define macros (Status, None, Bool) that collide with our names.
#include <gdk/gdkx.h>

#include <string>

namespace qv::shell::gtk {

// An XEmbed tray manager owns the screen's system-tray selection.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  return XGetSelectionOwner(gdk_x11_display_get_xdisplay(display),
                            gdk_x11_get_xatom_by_name_for_display(display, name.c_str())) != 0;
}

}  // namespace qv::shell::gtk
