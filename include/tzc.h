/* tzc: the client library of the application server.
 *
 * Conventions
 * - A request is a connection context opened from a connect string. It is named by a handle
 *   that the library issues; 0 is never a request. Handles are not reused, so a closed handle is
 *   recognised and refused rather than followed.
 * - TzCommand runs one command string, e.g. "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|1|".
 *   It returns 1 on success, 0 on failure (the reason is the request error, read back with
 *   "TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| ERROR_STRING=|DESCRIPTION|") and -1 for an unknown handle
 *   or an internal failure.
 * - Text is passed as NUL-terminated bytes; the W forms take UTF-16 and convert through UTF-8.
 * - Results are copied into the caller's buffer, truncated to its size with a NUL; the written
 *   count receives the full length in bytes, and "TZ_CMD=|LOCAL:GET_LAST_OUTPUT_BUFFER|"
 *   fetches the whole text again. The caller owns every buffer; the library keeps no pointer.
 * - Any thread may call any function. Commands on one request run one at a time; different
 *   requests run in parallel. TzExitLib must not race other calls.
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

typedef intptr_t TzHandle; /* 0 = no request */

/* Opens a request from a connect string (NULL or "" for the defaults: server 127.0.0.1).
 * Does not contact the server. Returns its handle, or 0 when no request could be created. */
TZC_API TzHandle TzOpenRequest(const char *connect);

/* Runs one command string on a request. out (may be NULL) receives the result truncated to
 * outLength - 1 bytes plus a NUL; *written (may be NULL) the full result length. A non-NULL out
 * with outLength 0 holds the name of a variable that receives the result instead.
 * Returns 1 on success, 0 on failure (see the request error), -1 for an unknown handle. */
TZC_API int TzCommand(TzHandle request, const char *command, char *out, int outLength,
                      int *written);

/* Closes a request and releases everything it holds. Unknown handles are ignored. */
TZC_API void TzCloseRequest(TzHandle request);

/* Closes every request and releases the library's global state; the library can be used
 * again afterwards. Returns 0 on success (and when nothing was initialised). */
TZC_API int TzExitLib(void);

/* The same with UTF-16 text. TzCommandW's outLength counts UTF-16 units of out and bytes of the
 * intermediate UTF-8 result; *written receives the UTF-8 length of the full result. */
TZC_API int64_t TzOpenRequestW(const tzc_char16 *connect);
TZC_API int TzCommandW(int64_t request, const tzc_char16 *command, tzc_char16 *out,
                       int outLength, int *written);
TZC_API void TzCloseRequestW(int64_t request);

#ifdef __cplusplus
}
#endif

#endif /* TZC_H_ */
