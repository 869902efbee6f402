/* tzc: the client library of the application server.
 *
 * Conventions
 * - A request is a connection context opened from a connect string. It is named by a handle
 *   that the library issues; 0 is never a request. Handles are not reused, so a closed handle is
 *   recognised and refused rather than followed.
 * - TzCommand runs one command string, e.g. "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|1|".
 *   Both forms return 1 on success; 0 on failure, with the reason in the request error (read
 *   back with "TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| ERROR_STRING=|DESCRIPTION|"); -1 when the
 *   handle names no open request or the library itself failed (out of memory, an internal
 *   fault): then the request error is left as it was.
 * - Narrow text is NUL-terminated bytes, passed through unchanged; a request opened with
 *   Unicode="YES" treats them as UTF-8. Where characters are needed (an NTLM user and
 *   password), well-formed UTF-8 is read as UTF-8 and any other text as Windows-1252. The W
 *   forms take and give NUL-terminated UTF-16 and convert through UTF-8.
 * - Results are copied into the caller's buffer, truncated to outLength - 1 bytes plus a NUL.
 *   The written count is a number of bytes without the NUL: the full length of the result before
 *   truncation (at most INT_MAX), so written >= outLength means the text was cut, and
 *   "TZ_CMD=|LOCAL:GET_LAST_OUTPUT_BUFFER|" fetches it whole. The caller owns every buffer; the
 *   library keeps no pointer.
 * - Any thread may call any function. Commands on one request run one at a time; different
 *   requests run in parallel; TzCancel and TzSetProgress reach a request while a command runs
 *   on it. TzExitLib must not race other calls.
 */
#ifndef TZC_H_
#define TZC_H_

#include <stdint.h>

#if defined(_WIN32)
#define TZC_API __declspec(dllexport)
#else
#define TZC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
typedef char16_t tzc_char16;
#else
#include <uchar.h>
typedef char16_t tzc_char16;
#endif

/* The version of this header. The build reads it from here, so the library built from a tree
 * reports the same numbers through TzVersion. TZC_VERSION_NUM is 0xMMmmpp (major, minor, patch:
 * one byte each) and grows with every release, for checks such as
 * #if TZC_VERSION_NUM >= 0x000200. TZC_VERSION is the same as text, "MAJOR.MINOR.PATCH". */
#define TZC_VERSION_MAJOR 0
#define TZC_VERSION_MINOR 1
#define TZC_VERSION_PATCH 0
#define TZC_VERSION_NUM ((TZC_VERSION_MAJOR << 16) | (TZC_VERSION_MINOR << 8) | TZC_VERSION_PATCH)
#define TZC_VERSION_TEXT_(major, minor, patch) #major "." #minor "." #patch
#define TZC_VERSION_TEXT(major, minor, patch) TZC_VERSION_TEXT_(major, minor, patch)
#define TZC_VERSION TZC_VERSION_TEXT(TZC_VERSION_MAJOR, TZC_VERSION_MINOR, TZC_VERSION_PATCH)

typedef intptr_t TzHandle; /* 0 = no request */

/* The version of the library that is running, as text ("MAJOR.MINOR.PATCH"; TZC_VERSION of the
 * header it was built with). A program compiled against one header and run with another
 * library can compare it with TZC_VERSION. The text is static: never freed, never changed.
 * Needs no request and may be called at any time, from any thread. */
TZC_API const char* TzVersion(void);

/* Opens a request from a connect string (NULL or "" for the defaults: server 127.0.0.1).
 * Does not contact the server. Returns its handle, or 0 when no request could be created. */
TZC_API TzHandle TzOpenRequest(const char* connect);

/* Runs one command string on a request.
 * - Before anything else *written (when written is not NULL) is set to 0 and, when outLength is
 *   positive, out[0] to NUL. On success with a text result, out receives it truncated to
 *   outLength - 1 bytes plus a NUL and *written its full length; a command without a result, or
 *   a failure, leaves *written at 0 and out empty. A failed exchange with the server never
 *   delivers a text, even one the server sent along. The only failures that deliver a text are
 *   the two local commands documented to report -1 with it (OBJECT:TABLE_GET_CELL_NUM_LINES of
 *   a missing cell, OBJECT:TABLE_SEARCH that fails; see doc/commands.md).
 * - out may be NULL, and a negative outLength means no buffer: nothing is written into out.
 * - A non-NULL out with outLength 0 is not a buffer: it holds the name of a request variable
 *   that receives the result instead, and *written stays 0.
 * - command exactly "TZ_CMD=|LOCAL:GET_LAST_OUTPUT_BUFFER|" (any case) copies the last result
 *   into out without waiting for a command running on the request; it changes neither *written,
 *   nor the request error, nor any variable.
 * - A NULL command fails (0) with the request error REQUEST 102.
 * Returns 1, 0 or -1 as described at the top. */
TZC_API int TzCommand(TzHandle request, const char* command, char* out, int outLength,
                      int* written);

/* Closes a request and releases everything it holds. Unknown handles are ignored. */
TZC_API void TzCloseRequest(TzHandle request);

/* Closes every request and every pooled server connection, and releases the library's global
 * state; the library can be used again afterwards. Always returns 0 (also when nothing was
 * initialised). */
TZC_API int TzExitLib(void);

/* The same with UTF-16 text, and the same handles (a TzHandle converts to int64_t without loss).
 * TzCommandW's outLength counts UTF-16 units of out; the result is cut to at most outLength - 1
 * bytes of UTF-8, back to the last whole character, and converted (it always fits, since a
 * character never takes more UTF-16 units than UTF-8 bytes). *written receives the length of
 * the full result in UTF-8 bytes, as in TzCommand. With outLength 0, out is the UTF-16 name of the
 * variable that receives the result. The return values are those of TzCommand. */
TZC_API int64_t TzOpenRequestW(const tzc_char16* connect);
TZC_API int TzCommandW(int64_t request, const tzc_char16* command, tzc_char16* out, int outLength,
                       int* written);
TZC_API void TzCloseRequestW(int64_t request);

/* Progress of a request's exchanges with the server (commands sent to it, REQUEST:XML_COMMAND).
 * The function is called on the thread of the command, at most every 100 ms while an exchange
 * runs (also while it only waits for the server) and once when it ends, with the bytes sent and
 * received so far in this exchange (never decreasing) and the total when it is known, else -1:
 * the total is the message being sent, then, once the head of the answer gives its length,
 * that message and the answer together. The last call of a complete exchange has
 * done == total; its return value is not read.
 * A non-zero return stops the exchange: the command fails (0) with the request error REQUEST
 * 116 and DETAIL "aborted by the caller", and the connection it used is closed.
 * The function runs while the library holds the request: it must return soon and must not run
 * commands (a command on the same request from there fails with REQUEST 102). */
typedef int (*TzProgressFn)(void* user, int64_t done, int64_t total);

/* Installs the progress function of a request, with the pointer it is given back; a NULL fn
 * removes it. May be called from any thread, also while a command runs: once it returns, a call
 * of the previous function in progress has returned and no other will start.
 * Returns 1, or -1 when the handle names no open request. */
TZC_API int TzSetProgress(TzHandle request, TzProgressFn fn, void* user);

/* Stops the command running on a request, from any thread: within about 100 ms every wait for
 * the server (connect and its retries while the server refuses, TLS handshake, send, receive)
 * ends, and the command fails (0) with the request error REQUEST 116 and DETAIL "cancelled";
 * the connection it used is closed. The request stays usable: the next command works as usual.
 * A cancel when no command runs does nothing and is not kept for the next command; a command
 * that does not talk to the server (a local one) runs to its end.
 * Returns 1, or -1 when the handle names no open request. */
TZC_API int TzCancel(TzHandle request);

#ifdef __cplusplus
}
#endif

#endif /* TZC_H_ */
