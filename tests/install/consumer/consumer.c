/* A program of a tzc user, built against an installed copy of the library: it opens a request,
 * sets a variable and reads it back, and prints the value. Exit status 0 when all of it worked. */
#include <stdio.h>
#include <string.h>
#include <tzc.h>

int main(void) {
  TzHandle h = TzOpenRequest("");
  if (h == 0) {
    fputs("consumer: cannot open a request\n", stderr);
    return 1;
  }
  char out[256];
  int written = 0;
  int ok =
      TzCommand(h, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|where| VALUE=|installed|", out,
                (int)sizeof out, &written) == 1 &&
      TzCommand(h, "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|where|", out, (int)sizeof out, &written) == 1;
  if (ok) printf("%s\n", out);
  TzCloseRequest(h);
  TzExitLib();
  return ok && strcmp(out, "installed") == 0 ? 0 : 1;
}
