/* A Windows program against tzc.dll and the public header alone, exchanging commands with the
 * stand-in server on the Linux loopback: in plain TCP, and in TLS with the server certificate
 * checked against CaFile and the host. Run by loopback_exchange.sh, which starts the servers:
 *
 *   loopback_exchange <plain host:port> <TLS host:port> <CaFile> <other CaFile>
 *                     <TLS host:port whose certificate names another host> <refused host:port>
 *
 * Prints one line per failed check and a closing "N passed, M failed". */
#include <stdio.h>
#include <string.h>

#include "tzc.h"

static int passed = 0;
static int failed = 0;

#define CHECK(condition, what)                                                           \
  do {                                                                                   \
    if (condition) {                                                                     \
      ++passed;                                                                          \
    } else {                                                                             \
      ++failed;                                                                          \
      fprintf(stderr, "%s:%d: failed: %s (%s)\n", __FILE__, __LINE__, #condition, what); \
    }                                                                                    \
  } while (0)

static char out[200000];

static void Field(TzHandle h, const char* field, char* text, int size) {
  char command[128];
  int written = 0;
  snprintf(command, sizeof command, "TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| ERROR_STRING=|%s|", field);
  if (TzCommand(h, command, text, size, &written) != 1) text[0] = '\0';
}

/* The request error's DETAIL, for the failure lines. */
static const char* Detail(TzHandle h) {
  static char detail[1024];
  Field(h, "DETAIL", detail, sizeof detail);
  return detail;
}

static TzHandle Open(const char* server, const char* extra) {
  char connect[1024];
  snprintf(connect, sizeof connect, "Server=|%s| ConnectionTimeOut=|5| ReplyTimeOut=|60| %s",
           server, extra);
  return TzOpenRequest(connect);
}

/* Commands of every kind over one connection: a text, a long text, a server-side failure, a
 * batch, and an object fetched from the server. */
static void Exchange(TzHandle h, const char* how) {
  int written = -1;
  int rc = TzCommand(h, "TZ_CMD=|TEST:CMD:TEXT| TEXT=|hello from wine|", out, sizeof out, &written);
  CHECK(rc == 1 && strcmp(out, "hello from wine") == 0 && written == 15, rc == 1 ? how : Detail(h));
  rc = TzCommand(h, "TZ_CMD=|TEST:CMD:TEXT| SIZE=|150000|", out, sizeof out, &written);
  CHECK(rc == 1 && written == 150000 && strlen(out) == 150000 && out[26] == 'a', how);
  rc = TzCommand(h, "TZ_CMD=|TEST:CMD:FAIL| CODE=|4242| INFO=|on purpose|", out, sizeof out,
                 &written);
  char code[32];
  Field(h, "CODE", code, sizeof code);
  CHECK(rc == 0 && strcmp(code, "4242") == 0, how);
  CHECK(TzCommand(h, "TZ_CMD=|TEST:CMD:TEXT| TEXT=|one| TZ_COMMAND_INDEX=|1|", NULL, 0, NULL) == 1,
        how);
  CHECK(TzCommand(h, "TZ_CMD=|TEST:CMD:TEXT| TEXT=|two| TZ_COMMAND_INDEX=|2|", NULL, 0, NULL) == 1,
        how);
  rc = TzCommand(h, "TZ_CMD=|LOCAL:REQUEST:SEND_COMMANDS|", out, sizeof out, &written);
  CHECK(rc == 1, rc == 1 ? how : Detail(h));
  rc = TzCommand(h, "TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|STANDIN_STRING|", out, sizeof out, &written);
  CHECK(rc == 1, rc == 1 ? how : Detail(h));
  rc = TzCommand(h, "TZ_CMD=|LOCAL:OBJECT:STRING_GET_VALUE| NAME=|STANDIN_STRING|", out, sizeof out,
                 &written);
  CHECK(rc == 1 && strcmp(out, "Hello from the stand-in") == 0, rc == 1 ? out : Detail(h));
}

/* A command that must fail before any exchange, with `reason` in the request's DETAIL. */
static void Refused(TzHandle h, const char* reason) {
  int written = 0;
  const int rc = TzCommand(h, "TZ_CMD=|TEST:CMD:TEXT| TEXT=|x|", out, sizeof out, &written);
  const char* detail = Detail(h);
  CHECK(rc == 0 && strstr(detail, reason) != NULL, detail);
}

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: loopback_exchange plain tls cafile other-cafile mismatch refused\n");
    return 2;
  }
  char extra[1024];

  TzHandle plain = Open(argv[1], "");
  Exchange(plain, "plain");
  TzCloseRequest(plain);

  snprintf(extra, sizeof extra, "Ssl=|YES| CaFile=|%s|", argv[3]);
  TzHandle tls = Open(argv[2], extra);
  Exchange(tls, "TLS");
  TzCloseRequest(tls);

  /* CaFile is what is trusted: a certificate of another issuer is refused. */
  snprintf(extra, sizeof extra, "Ssl=|YES| CaFile=|%s|", argv[4]);
  TzHandle untrusted = Open(argv[2], extra);
  Refused(untrusted, "certificate verify failed");
  TzCloseRequest(untrusted);

  /* The host name is checked: a trusted certificate for another host is refused. */
  snprintf(extra, sizeof extra, "Ssl=|YES| CaFile=|%s|", argv[3]);
  TzHandle mismatch = Open(argv[5], extra);
  Refused(mismatch, "not for 127.0.0.1");
  TzCloseRequest(mismatch);

  /* Winsock's refusal, within the connect time limit. */
  TzHandle refused = Open(argv[6], "");
  Refused(refused, "refused");
  TzCloseRequest(refused);

  TzExitLib();
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
