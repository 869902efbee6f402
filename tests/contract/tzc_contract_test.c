/* The calling contract of tzc.h, checked sentence by sentence from C: this file includes nothing
 * of the library but the public header (beside the system's socket headers, for a port where
 * nothing listens) and links only libtzc.so, or tzc.dll on Windows. */
#include <limits.h>
#include <stdio.h>
#include <string.h>
#ifdef _WIN32
#include <winsock2.h>
typedef int socklen_t;
typedef SOCKET TestSocket;
#define kNoSocket INVALID_SOCKET
#define close closesocket
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
typedef int TestSocket;
#define kNoSocket (-1)
#endif

#include "tzc.h"

static int passed = 0;
static int failed = 0;

#define CHECK(condition)                                                      \
  do {                                                                        \
    if (condition) {                                                          \
      ++passed;                                                               \
    } else {                                                                  \
      ++failed;                                                               \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
    }                                                                         \
  } while (0)

static const char kSet[] = "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|hello|";
static const char kGet[] = "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|a|";
static const char kLast[] = "TZ_CMD=|LOCAL:GET_LAST_OUTPUT_BUFFER|";

static void ErrorField(TzHandle h, const char* field, char* out, int size) {
  char command[128];
  snprintf(command, sizeof command, "TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| ERROR_STRING=|%s|", field);
  int written = 0;
  if (TzCommand(h, command, out, size, &written) != 1) out[0] = '\0';
}

static void Handles(void) {
  /* 0 is never a request; a closed handle is refused, not followed. */
  char out[16];
  int written = 5;
  CHECK(TzCommand(0, kGet, out, sizeof out, &written) == -1);
  TzHandle h = TzOpenRequest(NULL);
  CHECK(h != 0);
  TzHandle h2 = TzOpenRequest("");
  CHECK(h2 != 0 && h2 != h);
  TzCloseRequest(h2);
  out[0] = 'X';
  CHECK(TzCommand(h2, kGet, out, sizeof out, &written) == -1);
  CHECK(out[0] == 'X'); /* -1 writes nothing into the caller's buffer */
  TzCloseRequest(h2);   /* unknown handles are ignored */
  TzCloseRequest(0);
  TzHandle h3 = TzOpenRequest("");
  CHECK(h3 != h2); /* never reused */
  TzCloseRequest(h3);
  TzCloseRequest(h);
}

static void ResultsAndWritten(void) {
  TzHandle h = TzOpenRequest("");
  char out[16];
  int written = -1;

  /* An action: success, written 0, out empty. */
  memcpy(out, "junk", 5);
  CHECK(TzCommand(h, kSet, out, sizeof out, &written) == 1);
  CHECK(written == 0 && out[0] == '\0');

  /* A result: copied with its NUL, written its length in bytes without the NUL. */
  CHECK(TzCommand(h, kGet, out, sizeof out, &written) == 1);
  CHECK(written == 5 && strcmp(out, "hello") == 0);

  /* Truncated to outLength - 1 bytes; written still the full length, so written >= outLength. */
  char small[4];
  CHECK(TzCommand(h, kGet, small, sizeof small, &written) == 1);
  CHECK(written == 5 && strcmp(small, "hel") == 0 && written >= (int)sizeof small);

  /* The last output fetches it whole and leaves written alone. */
  written = 42;
  CHECK(TzCommand(h, kLast, out, sizeof out, &written) == 1);
  CHECK(strcmp(out, "hello") == 0 && written == 42);
  CHECK(TzCommand(h, "tz_cmd=|local:get_last_output_buffer|", out, sizeof out, &written) == 1);
  CHECK(strcmp(out, "hello") == 0);

  /* NULL out, negative length: nothing is written into out, written still counts. */
  CHECK(TzCommand(h, kGet, NULL, 10, &written) == 1 && written == 5);
  memcpy(out, "keep", 5);
  CHECK(TzCommand(h, kGet, out, -3, &written) == 1 && written == 5);
  CHECK(strcmp(out, "keep") == 0);
  CHECK(TzCommand(h, kGet, NULL, 0, NULL) == 1);

  /* outLength 0: out names the variable that receives the result; written stays 0. */
  char name[] = "copy";
  CHECK(TzCommand(h, kGet, name, 0, &written) == 1 && written == 0);
  CHECK(TzCommand(h, "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|copy|", out, sizeof out, &written) == 1);
  CHECK(strcmp(out, "hello") == 0);
  /* An empty name is a variable like any other: the result is not read as a list of settings. */
  CHECK(TzCommand(h, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|list| VALUE=|p=1;q=2|", NULL, 0, NULL) ==
        1);
  char empty_name[] = "";
  CHECK(TzCommand(h, "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|list|", empty_name, 0, &written) == 1);
  CHECK(TzCommand(h, "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|p|", out, sizeof out, &written) == 1);
  CHECK(written == 0);

  /* Failure: 0, written 0, out empty, and the request error says why. */
  written = 9;
  memcpy(out, "junk", 5);
  CHECK(TzCommand(h, "TZ_CMD=|LOCAL:NO_SUCH_CLASS:X|", out, sizeof out, &written) == 0);
  CHECK(written == 0 && out[0] == '\0');
  char code[16];
  ErrorField(h, "CODE", code, sizeof code);
  CHECK(strcmp(code, "111") == 0);

  /* A NULL command fails with REQUEST 102. */
  CHECK(TzCommand(h, NULL, out, sizeof out, &written) == 0);
  ErrorField(h, "CODE", code, sizeof code);
  CHECK(strcmp(code, "102") == 0);

  /* Narrow text is bytes, passed through unchanged. */
  CHECK(TzCommand(h, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|b| VALUE=|\xE9\xFF|", NULL, 0, NULL) == 1);
  CHECK(TzCommand(h, "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|b|", out, sizeof out, &written) == 1);
  CHECK(written == 2 && strcmp(out, "\xE9\xFF") == 0);
  TzCloseRequest(h);
}

static void WideForms(void) {
  int64_t h = TzOpenRequestW(u"");
  CHECK(h != 0);
  char16_t out[16];
  int written = -1;
  CHECK(TzCommandW(h, u"TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|w| VALUE=|\u00e9\u20ac|", out, 16,
                   &written) == 1);
  CHECK(TzCommandW(h, u"TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|w|", out, 16, &written) == 1);
  /* written counts UTF-8 bytes: 2 + 3. */
  CHECK(written == 5 && out[0] == 0xE9 && out[1] == 0x20AC && out[2] == 0);
  /* Cut at outLength - 1 UTF-8 bytes, back to a whole character: 4 bytes hold only the first. */
  CHECK(TzCommandW(h, u"TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|w|", out, 4, &written) == 1);
  CHECK(written == 5 && out[0] == 0xE9 && out[1] == 0);
  /* The same handle value works in the narrow form. */
  char narrow[16];
  CHECK(TzCommand((TzHandle)h, "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|w|", narrow, sizeof narrow,
                  &written) == 1);
  CHECK(strcmp(narrow, "\xC3\xA9\xE2\x82\xAC") == 0);
  /* outLength 0: out is the UTF-16 name of the receiving variable. */
  char16_t name[] = u"wcopy";
  CHECK(TzCommandW(h, u"TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|w|", name, 0, &written) == 1);
  CHECK(TzCommand((TzHandle)h, "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|wcopy|", narrow, sizeof narrow,
                  &written) == 1 &&
        written == 5);
  CHECK(TzCommandW(h, NULL, out, 16, &written) == 0);
  TzCloseRequestW(h);
  /* -1 writes nothing into the caller's buffer. */
  out[0] = u'X';
  CHECK(TzCommandW(h, u"TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|w|", out, 16, &written) == -1);
  CHECK(out[0] == u'X');
  CHECK(TzCommandW(0, u"TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|w|", out, 16, &written) == -1);
}

/* The version macros are usable by the preprocessor, as a program's version check needs. */
#if !defined(TZC_VERSION_NUM) || TZC_VERSION_NUM < 0 || TZC_VERSION_NUM > 0xFFFFFF
#error "TZC_VERSION_NUM must be a preprocessor number 0xMMmmpp"
#endif

static void Version(void) {
  /* The header and the library name the same version, in numbers and in text. */
  const char* text = TzVersion();
  CHECK(text != NULL);
  if (text == NULL) return;
  CHECK(text == TzVersion()); /* static: the same text on every call */
  CHECK(strcmp(text, TZC_VERSION) == 0);
  int major = -1, minor = -1, patch = -1, end = 0;
  CHECK(sscanf(text, "%d.%d.%d%n", &major, &minor, &patch, &end) == 3);
  CHECK(end == (int)strlen(text));
  CHECK(major == TZC_VERSION_MAJOR && minor == TZC_VERSION_MINOR && patch == TZC_VERSION_PATCH);
  CHECK(TZC_VERSION_MAJOR >= 0 && TZC_VERSION_MAJOR <= 255);
  CHECK(TZC_VERSION_MINOR >= 0 && TZC_VERSION_MINOR <= 255);
  CHECK(TZC_VERSION_PATCH >= 0 && TZC_VERSION_PATCH <= 255);
  CHECK(TZC_VERSION_NUM == ((major << 16) | (minor << 8) | patch));
  /* Needs no initialisation and survives the library's release. */
  CHECK(TzExitLib() == 0);
  CHECK(strcmp(TzVersion(), TZC_VERSION) == 0);
}

/* A progress function that says stop on its second call, counting its calls. */
static int StopOnSecondCall(void* user, int64_t done, int64_t total) {
  int* calls = (int*)user;
  (void)done;
  (void)total;
  return ++*calls >= 2;
}

/* A port of 127.0.0.1 where nothing listens (bound once, then released). */
static int UnusedPort(void) {
#ifdef _WIN32
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
#endif
  TestSocket fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd == kNoSocket || bind(fd, (struct sockaddr*)&address, sizeof address) != 0 ||
      getsockname(fd, (struct sockaddr*)&address, &size) != 0) {
    if (fd != kNoSocket) close(fd);
    return 1;
  }
  close(fd);
  return ntohs(address.sin_port);
}

static void ProgressAndCancel(void) {
  /* Both return 1 for a request and -1 for anything else. */
  TzHandle h = TzOpenRequest("");
  int calls = 0;
  CHECK(TzSetProgress(h, StopOnSecondCall, &calls) == 1);
  CHECK(TzSetProgress(h, NULL, NULL) == 1);
  CHECK(TzCancel(h) == 1); /* nothing runs: nothing happens */
  CHECK(TzCommand(h, kSet, NULL, 0, NULL) == 1);
  CHECK(TzSetProgress(0, StopOnSecondCall, &calls) == -1);
  CHECK(TzCancel(0) == -1);
  TzCloseRequest(h);
  CHECK(TzSetProgress(h, StopOnSecondCall, &calls) == -1);
  CHECK(TzCancel(h) == -1);

  /* The function is called while the connect waits for a server that refuses, and its
   * non-zero answer ends the command (long before the 60 s limit) with REQUEST 116. */
  char connect[160];
  snprintf(connect, sizeof connect, "Server=|127.0.0.1:%d| ConnectionTimeOut=|60|", UnusedPort());
  h = TzOpenRequest(connect);
  CHECK(TzSetProgress(h, StopOnSecondCall, &calls) == 1);
  CHECK(TzCommand(h, "TZ_CMD=|TEST:X:Y|", NULL, 0, NULL) == 0);
  CHECK(calls == 2);
  char text[64];
  ErrorField(h, "CODE", text, sizeof text);
  CHECK(strcmp(text, "116") == 0);
  ErrorField(h, "DETAIL", text, sizeof text);
  CHECK(strcmp(text, "aborted by the caller") == 0);
  /* The request stays usable. */
  CHECK(TzCommand(h, kSet, NULL, 0, NULL) == 1);
  TzCloseRequest(h);
}

static void ExitLib(void) {
  TzHandle h = TzOpenRequest("");
  CHECK(TzExitLib() == 0);
  char out[8];
  int written = 0;
  CHECK(TzCommand(h, kGet, out, sizeof out, &written) == -1); /* closed with the library */
  CHECK(TzExitLib() == 0);                                    /* nothing initialised */
  TzHandle again = TzOpenRequest("");                         /* usable again afterwards */
  CHECK(again != 0 && TzCommand(again, kSet, NULL, 0, NULL) == 1);
  TzCloseRequest(again);
  CHECK(TzExitLib() == 0);
}

int main(void) {
  Version();
  Handles();
  ResultsAndWritten();
  WideForms();
  ProgressAndCancel();
  ExitLib();
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
