// The "new release" that the end-to-end update test installs: a program for this machine (the
// hand-over refuses anything else) that records it was started, and by which path, in the file
// "restarted" beside itself.
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  (void)argc;
  char marker[4096];
  const char* slash = strrchr(argv[0], '/');
  int folder = slash ? (int)(slash - argv[0]) : 1;
  if (snprintf(marker, sizeof marker, "%.*s/restarted", folder, slash ? argv[0] : ".") >= (int)sizeof marker) return 1;
  FILE* f = fopen(marker, "w");
  if (!f) return 1;
  fprintf(f, "started %s\n", argv[0]);
  return fclose(f) == 0 ? 0 : 1;
}
