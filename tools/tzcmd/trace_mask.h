// tzcmd --trace: the request's socket log copied to standard error with every secret masked.
// The library masks the credentials it sends; the trace also hides what it leaves readable:
// session ids (sent and received), the session control digest, cookies, and credentials in the
// answers.
#ifndef TZCMD_TRACE_MASK_H_
#define TZCMD_TRACE_MASK_H_

#include <cstddef>
#include <string>
#include <string_view>

// One line of the log (without its line end) with the secrets in it replaced by '*': the value
// of a secret header (an Authorization header keeps its scheme word) and of a secret form field.
std::string MaskTraceLine(std::string_view line);

// Reads the socket log as the library writes it: marker lines ("->***WRITE Numbytes = N",
// "->***READ Numbytes = N", errors), each READ or WRITE marker followed by N bytes of data. The
// data of each direction is cut into lines that are masked whole, even when a line arrives in
// several reads; a line longer than kTraceLineLimit is masked and passed on in pieces, so a
// body without line ends cannot grow the buffer.
class TzTraceFilter {
 public:
  static constexpr size_t kTraceLineLimit = 65536;

  // The masked text that `bytes` completes.
  std::string Feed(std::string_view bytes);
  // The masked text of lines begun but not ended, for a log that pauses or ends. Unless `all`,
  // a line that begins with a secret header waits for its end, so no piece of it shows.
  std::string Flush(bool all);

 private:
  std::string FeedData(int direction, std::string_view bytes);
  std::string FlushLine(std::string& line, bool all);

  std::string marker_;      // the marker line being read
  size_t data_left_ = 0;    // bytes of data the last marker announced, still to come
  int direction_ = 0;       // 0 sent, 1 received
  std::string pending_[2];  // each direction's line begun
};

#endif  // TZCMD_TRACE_MASK_H_
