// Starts a program and waits for its first painted frame: the first moment a visible top-level
// window of the given title shows a picture that is not one flat colour (a window that shows
// only its background has not painted its page yet).
//
//   bench-first-paint TITLE TIMEOUT_MS PROGRAM [ARGS...]
//
// Prints "pid=N paint_ms=T" and exits 0, leaving the program running in a process group of its
// own (pid N) for the caller to measure and end. On timeout prints "pid=N paint_ms=-1", exits 1.
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;  // windows come and go while we look at them
}

static int title_is(Display* d, Window w, Atom net_wm_name, Atom utf8, const char* title) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  int same = 0;
  if (XGetWindowProperty(d, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
      data != NULL) {
    same = strlen(title) == n && memcmp(data, title, n) == 0;
  }
  if (data) XFree(data);
  return same;
}

// True once the window is mapped, larger than GTK's helper windows, and not one flat colour.
static int painted(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width <= 16 || a.height <= 16) return 0;
  XImage* img = XGetImage(d, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
  if (img == NULL) return 0;
  unsigned long first = XGetPixel(img, 0, 0);
  int differs = 0;
  for (int y = 0; y < a.height && !differs; y += 2) {
    for (int x = 0; x < a.width; x += 2) {
      if (XGetPixel(img, x, y) != first) {
        differs = 1;
        break;
      }
    }
  }
  XDestroyImage(img);
  return differs;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: bench-first-paint TITLE TIMEOUT_MS PROGRAM [ARGS...]\n");
    return 2;
  }
  const char* title = argv[1];
  const double timeout = atof(argv[2]);
  Display* d = XOpenDisplay(NULL);
  if (d == NULL) {
    fprintf(stderr, "bench-first-paint: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);

  const double start = now_ms();
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    setpgid(0, 0);
    // The caller reads our output to its end: the program must not hold it open.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  setpgid(pid, pid);

  double paint = -1;
  while (now_ms() - start < timeout) {
    Window root_ret, parent_ret, *children = NULL;
    unsigned int n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent_ret, &children, &n)) {
      for (unsigned int i = 0; i < n && paint < 0; ++i) {
        if (title_is(d, children[i], net_wm_name, utf8, title) && painted(d, children[i])) paint = now_ms() - start;
      }
      if (children) XFree(children);
    }
    if (paint >= 0) break;
    usleep(3000);
  }
  printf("pid=%d paint_ms=%.1f\n", (int)pid, paint);
  fflush(stdout);
  XCloseDisplay(d);
  return paint >= 0 ? 0 : 1;
}
