/* A small X11 helper for the integration tests.
 *   xwin wait TITLE [SECONDS]   waits for a top-level window titled TITLE; prints its id
 *   xwin close TITLE            asks that window to close (WM_DELETE_WINDOW), as a window manager would
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Compares the UTF-8 _NET_WM_NAME first and tries the older WM_NAME only when that property is
   absent or differs. The comparison is exact, so part of a title does not match. */
static int title_is(Display* d, Window w, const char* title) {
  Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  int match = 0;
  /* The length 1024 counts 32-bit units, so up to 4096 bytes of the title are read. Xlib puts a
     zero byte after the returned data, which is why strcmp can take it as a string. */
  if (XGetWindowProperty(d, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
      data) {
    match = strcmp((const char*)data, title) == 0;
    XFree(data);
    if (match) return 1;
  }
  char* name = NULL;
  if (XFetchName(d, w, &name) && name) {
    match = strcmp(name, title) == 0;
    XFree(name);
  }
  return match;
}

static int viewable(Display* d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

/* The mapped window with the title (toolkits keep unmapped helper windows with the same name). */
static Window find(Display* d, Window root, const char* title) {
  /* children starts as NULL so that the check before XFree holds when a window has no children. */
  Window r, parent, *children = NULL;
  unsigned int n = 0;
  /* The search is depth first and tests a window before its children, so an outer window wins over
     an inner one with the same title. */
  if (title_is(d, root, title) && viewable(d, root)) return root;
  if (!XQueryTree(d, root, &r, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i) found = find(d, children[i], title);
  if (children) XFree(children);
  return found;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: xwin wait|close TITLE [SECONDS]\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "xwin: cannot open display\n");
    return 2;
  }
  double seconds = argc > 3 ? atof(argv[3]) : 30.0;
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  Window w = 0;
  for (;;) {
    w = find(d, DefaultRootWindow(d), argv[2]);
    if (w) break;
    clock_gettime(CLOCK_MONOTONIC, &now);
    /* The nanosecond part may be negative and the sum still holds: from 1.9 s to 3.1 s it is 2 -
       0.8 = 1.2 s. The test comes after a search, so a limit of 0 still looks once. */
    if ((now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9 > seconds) {
      fprintf(stderr, "xwin: no window titled \"%s\"\n", argv[2]);
      return 1;
    }
    usleep(50000);
  }
  if (strcmp(argv[1], "wait") == 0) {
    printf("0x%lx\n", (unsigned long)w);
    return 0;
  }
  if (strcmp(argv[1], "close") == 0) {
    XEvent e;
    memset(&e, 0, sizeof e);
    /* With an empty event mask the server delivers the message to the client that created the
       window. Format 32 makes that client read data.l, where the first value names the protocol. */
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
    return 0;
  }
  fprintf(stderr, "xwin: unknown action %s\n", argv[1]);
  return 2;
}
