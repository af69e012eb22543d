// What the machine's GPU is, for the compositing decision: a DRI render node, and the renderer
// that a GL context on it reports. libEGL is loaded only when there is a render node to ask.
// No X11 types from the EGL headers: they would collide with ours.
#define EGL_NO_X11
#include <dlfcn.h>
#include <glob.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <cstring>

#include "shell/gtk/gtk_shell.hpp"

namespace qv::shell::gtk {
namespace {

// Gathers the GPU facts in stages, stopping as soon as the rest is not needed. A WebKit
// compositing variable in the environment ends the probe at once; otherwise /dev/dri is searched
// for a render node, and only when one exists is libEGL loaded to make an OpenGL ES 2 context
// current and copy its renderer string. A failed EGL step leaves that string unset.
bool has_render_node() {
  glob_t g{};
  // With no match glob returns non-zero, so a missing /dev/dri reads as no render node.
  const bool found = glob("/dev/dri/renderD*", GLOB_NOSORT, nullptr, &g) == 0 && g.gl_pathc > 0;
  globfree(&g);
  return found;
}

// An empty value counts as unset, but NAME=0 counts as set: the value itself is not interpreted.
bool set_in_environment(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// GL_RENDERER of an OpenGL ES context without a surface on the default EGL device.
std::optional<std::string> gl_renderer() {
  // Kept loaded: GL drivers do not take unloading well.
  void* egl = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (egl == nullptr) return std::nullopt;
  auto sym = [egl](const char* name) { return dlsym(egl, name); };
  auto get_proc = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(sym("eglGetProcAddress"));
  auto get_display = reinterpret_cast<PFNEGLGETDISPLAYPROC>(sym("eglGetDisplay"));
  auto initialize = reinterpret_cast<PFNEGLINITIALIZEPROC>(sym("eglInitialize"));
  auto terminate = reinterpret_cast<PFNEGLTERMINATEPROC>(sym("eglTerminate"));
  auto query_string = reinterpret_cast<PFNEGLQUERYSTRINGPROC>(sym("eglQueryString"));
  auto bind_api = reinterpret_cast<PFNEGLBINDAPIPROC>(sym("eglBindAPI"));
  auto choose_config = reinterpret_cast<PFNEGLCHOOSECONFIGPROC>(sym("eglChooseConfig"));
  auto create_context = reinterpret_cast<PFNEGLCREATECONTEXTPROC>(sym("eglCreateContext"));
  auto destroy_context = reinterpret_cast<PFNEGLDESTROYCONTEXTPROC>(sym("eglDestroyContext"));
  auto make_current = reinterpret_cast<PFNEGLMAKECURRENTPROC>(sym("eglMakeCurrent"));
  if (!get_proc || !get_display || !initialize || !terminate || !query_string || !bind_api || !choose_config ||
      !create_context || !destroy_context || !make_current)
    return std::nullopt;

  EGLDisplay display = EGL_NO_DISPLAY;
  const char* client = query_string(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  // An extension function, so it is fetched through eglGetProcAddress. A non-null pointer does not
  // prove support, hence the check of the client extensions too; their string is null where EGL
  // cannot report them without a display.
  auto platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(get_proc("eglGetPlatformDisplayEXT"));
  if (client != nullptr && std::strstr(client, "EGL_MESA_platform_surfaceless") && platform_display) {
    display = platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  if (display == EGL_NO_DISPLAY) display = get_display(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY || !initialize(display, nullptr, nullptr)) return std::nullopt;

  std::optional<std::string> renderer;
  // EGL would otherwise ask for window-capable configs by default, which a surfaceless display may
  // not have.
  const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_DONT_CARE, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint n = 0;
  // eglChooseConfig can succeed with zero matches, so n is checked as well.
  if (bind_api(EGL_OPENGL_ES_API) && choose_config(display, config_attribs, &config, 1, &n) && n == 1) {
    EGLContext context = create_context(display, config, EGL_NO_CONTEXT, context_attribs);
    if (context != EGL_NO_CONTEXT) {
      if (make_current(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        using GetString = const unsigned char* (*)(unsigned int);
        constexpr unsigned int kGlRenderer = 0x1F01;
        if (auto get_string = reinterpret_cast<GetString>(get_proc("glGetString"))) {
          // Copied into the string here, as the driver owns the text and the context is about to
          // go.
          if (const unsigned char* r = get_string(kGlRenderer)) renderer = reinterpret_cast<const char*>(r);
        }
        // Released first: EGL defers destroying a context that is still current.
        make_current(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      destroy_context(display, context);
    }
  }
  terminate(display);
  return renderer;
}

}  // namespace

GpuFacts probe_gpu() {
  GpuFacts facts;
  facts.webkit_override =
      set_in_environment("WEBKIT_DISABLE_COMPOSITING_MODE") || set_in_environment("WEBKIT_FORCE_COMPOSITING_MODE");
  // The other facts keep their defaults here, so render_node was not looked for.
  if (facts.webkit_override) return facts;
  facts.render_node = has_render_node();
  if (facts.render_node) facts.gl_renderer = gl_renderer();
  return facts;
}

}  // namespace qv::shell::gtk
