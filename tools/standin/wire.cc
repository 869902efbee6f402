// tzstandin's wire pieces: the multipart reader for incoming request bodies (which may spill to
// temporary files), the streamed reply body, and the small text helpers the handlers share.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standin.h"

namespace standin {

namespace {

// Log writes one flushed line per event under a mutex, to stderr or to the file OpenLog names.
// Body holds a message in memory or in a file that BodySink moves it to once it reaches the
// threshold. MultipartReader is a state machine fed arbitrary chunks: head lines are gathered in a
// buffer, each part's body goes to its own BodySink, and parts() collects the results. ReplyBody
// collects text, file and pattern segments, and Install turns them into an httplib content
// provider that serves any offset, never crosses a segment in one call, and can drop the
// connection at a cut or at the end.
std::mutex log_mutex;
// Null means stderr; this is also the case when OpenLog's fopen fails.
std::FILE* log_stream = nullptr;

// A line of a multipart head longer than this is refused: no client builds one, and the reader
// must not grow without bound on a stream without line ends.
constexpr size_t kMaxLine = 1u << 20;
// Reply bytes handed to httplib per call of the content provider.
constexpr size_t kChunk = 64 * 1024;

}  // namespace

// Opened for appending; an empty path leaves the log on stderr.
void OpenLog(const std::string& path) {
  std::lock_guard<std::mutex> lock(log_mutex);
  if (!path.empty()) log_stream = std::fopen(path.c_str(), "a");
}

void Log(const std::string& line) {
  std::lock_guard<std::mutex> lock(log_mutex);
  std::FILE* out = log_stream ? log_stream : stderr;
  // OneLine keeps each event on a single log line even when the text holds line breaks.
  std::fprintf(out, "tzstandin: %s\n", OneLine(line).c_str());
  std::fflush(out);
}

std::string Upper(std::string_view text) {
  std::string out(text);
  // The unsigned char cast is needed because toupper on a negative char value is undefined.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only blanks and tabs are removed; CR and LF stay.
std::string Trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// "My Dir/File.TXT" becomes "mydirfiletxt".
std::string ObjectKey(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '/' || c == '\\' || c == '.') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// A '%' not followed by two hexadecimal digits is kept as it is: "a+b%41%zz" becomes "a bA%zz".
std::string UrlDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The 16-byte MD5 digest becomes 32 uppercase hexadecimal characters.
std::string Md5HexUpper(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// Offset 27 with n 3 gives "bcd", the same bytes as positions 27 to 29 of the full pattern.
void FillPattern(char* out, size_t n, uint64_t offset) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (offset + i) % 26);
}

// Only files the body created are removed.
Body::~Body() {
  if (owns_file && !file.empty()) ::unlink(file.c_str());
}

// A file body must yield exactly size bytes; a shorter file gives false. Size 0 skips the read.
bool Body::ReadAll(std::string& out) const {
  if (file.empty()) {
    out = memory;
    return true;
  }
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  out.assign(size, '\0');
  size_t got = size ? std::fread(out.data(), 1, size, f) : 0;
  std::fclose(f);
  return got == size;
}

// mkstemp creates the file exclusively and fills in the X's; the descriptor is closed because
// callers reopen the file by its path.
std::string MakeTempFile(const std::string& dir) {
  std::string pattern = dir + "/tzstandin-XXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return "";
  ::close(fd);
  return pattern;
}

BodySink::BodySink(uint64_t threshold, std::string dir)
    : threshold_(threshold), dir_(std::move(dir)), body_(std::make_shared<Body>()) {}

BodySink::~BodySink() {
  if (file_) std::fclose(file_);
}

bool BodySink::Append(const char* data, size_t n) {
  // The incoming bytes count toward the threshold: with 1 MiB, 1000000 bytes held plus 48576
  // arriving reach 1048576 and spill. Once spilled the body stays in the file.
  if (!file_ && body_->memory.size() + n >= threshold_) {
    body_->file = MakeTempFile(dir_);
    if (body_->file.empty()) return false;
    body_->owns_file = true;
    file_ = std::fopen(body_->file.c_str(), "wb");
    if (!file_) return false;
    // Bytes already held are written first, so the file keeps the body in order; the swap then
    // frees the memory.
    if (!body_->memory.empty() &&
        std::fwrite(body_->memory.data(), 1, body_->memory.size(), file_) != body_->memory.size())
      return false;
    std::string().swap(body_->memory);
  }
  if (file_) {
    if (n && std::fwrite(data, 1, n, file_) != n) return false;
  } else {
    body_->memory.append(data, n);
  }
  body_->size += n;
  return true;
}

// Closing flushes the file so readers see every byte; the fresh Body lets the sink be used again.
BodyPtr BodySink::Take() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  BodyPtr out = std::move(body_);
  body_ = std::make_shared<Body>();
  return out;
}

void ReplyBody::AddText(std::string text) {
  if (text.empty()) return;
  size_ += text.size();
  // Small texts are merged into the last text segment while it is under kChunk, so many appends do
  // not make many segments.
  if (!segments_.empty() && segments_.back().kind == Segment::kText &&
      segments_.back().text.size() < kChunk) {
    segments_.back().text += text;
    return;
  }
  Segment s;
  s.kind = Segment::kText;
  s.text = std::move(text);
  segments_.push_back(std::move(s));
}

// An offset at or past the end adds nothing. A memory body is copied as text; a file body is kept
// by reference, so its file outlives this call.
void ReplyBody::AddBody(const BodyPtr& body, uint64_t offset) {
  if (!body || offset >= body->size) return;
  if (body->file.empty()) {
    AddText(body->memory.substr(offset));
    return;
  }
  Segment s;
  s.kind = Segment::kFile;
  s.body = body;
  s.offset = offset;
  s.size = body->size - offset;
  size_ += s.size;
  segments_.push_back(std::move(s));
}

void ReplyBody::AddPattern(uint64_t size) {
  if (!size) return;
  Segment s;
  s.kind = Segment::kPattern;
  s.size = size;
  size_ += size;
  segments_.push_back(std::move(s));
}

void ReplyBody::Install(httplib::Response& res, const std::string& content_type) {
  // Segment start offsets, so the provider finds its place for any offset httplib asks for.
  auto segments = std::make_shared<std::vector<Segment>>(std::move(segments_));
  auto starts = std::make_shared<std::vector<uint64_t>>();
  uint64_t at = 0;
  for (const Segment& s : *segments) {
    starts->push_back(at);
    at += s.kind == Segment::kText ? s.text.size() : s.size;
  }
  const uint64_t cut = cut_;
  const uint64_t total = size_;
  const bool close_after = close_after_;
  res.set_content_provider(
      size_, content_type,
      [segments, starts, cut, total, close_after](size_t offset, size_t length,
                                                  httplib::DataSink& sink) -> bool {
        if (offset >= cut) return false;  // a fault reply: drop the connection here
        size_t want = std::min<uint64_t>({length, kChunk, cut - offset});
        // With segments of 10, 5 and 20 bytes the starts are 0, 10 and 15; offset 12 finds start
        // 15, steps back to segment 1, and inside is 2.
        auto it = std::upper_bound(starts->begin(), starts->end(), uint64_t{offset});
        size_t index = static_cast<size_t>(it - starts->begin()) - 1;
        const Segment& s = (*segments)[index];
        uint64_t inside = offset - (*starts)[index];
        uint64_t seg_size = s.kind == Segment::kText ? s.text.size() : s.size;
        // Capping want at the segment's remainder means each call serves one segment only; in the
        // example above at most 3 bytes.
        want = std::min<uint64_t>(want, seg_size - inside);
        // Returning false after the last bytes makes httplib drop the connection.
        const bool keep = !(close_after && offset + want >= total);
        if (s.kind == Segment::kText) return sink.write(s.text.data() + inside, want) && keep;
        if (s.kind == Segment::kPattern) {
          // The pattern repeats every 26 bytes, so one block serves every offset.
          static const std::string block = [] {
            std::string b(kChunk + 26, '\0');
            FillPattern(b.data(), b.size(), 0);
            return b;
          }();
          return sink.write(block.data() + inside % 26, want) && keep;
        }
        std::string buffer(want, '\0');
        // The file is opened for each call; a failed or short read returns false and drops the
        // connection.
        int fd = ::open(s.body->file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(s.offset + inside));
        ::close(fd);
        if (got != static_cast<ssize_t>(want)) return false;
        return sink.write(buffer.data(), want) && keep;
      });
}

// The first header with a matching name wins.
std::string RequestPart::Get(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (Upper(key) == Upper(name)) return value;
  return "";
}

bool RequestPart::Has(std::string_view name) const {
  for (const auto& header : headers)
    if (Upper(header.first) == Upper(name)) return true;
  return false;
}

std::string BoundaryOf(const std::string& content_type) {
  // Lower keeps the length, so a position found in the lowercased copy indexes the original, whose
  // case the boundary keeps.
  size_t at = Lower(content_type).find("boundary=");
  if (at == std::string::npos) return "";
  std::string value = content_type.substr(at + 9);
  value = value.substr(0, value.find(';'));
  value = Trim(value);
  // A quoted value keeps what lies between the quotes: boundary="ab c"; x=1 gives ab c.
  if (!value.empty() && value[0] == '"') {
    value = value.substr(1);
    value = value.substr(0, value.find('"'));
  }
  return value;
}

MultipartReader::MultipartReader(std::string boundary, uint64_t spill_threshold,
                                 std::string temp_dir)
    : delimiter_("--" + boundary),
      spill_threshold_(spill_threshold),
      temp_dir_(std::move(temp_dir)) {}

bool MultipartReader::Fail(std::string why) {
  error_ = std::move(why);
  return false;
}

// All trailing CRs are stripped, so CRLF and bare LF line ends are both accepted.
bool MultipartReader::TakeLine(std::string& line) {
  size_t lf = pending_.find('\n');
  if (lf == std::string::npos) return false;
  line = pending_.substr(0, lf);
  pending_.erase(0, lf + 1);
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// State persists between calls, so a delimiter, header line or body may be split across any number
// of Feed calls; false means error() holds the reason.
bool MultipartReader::Feed(const char* data, size_t n) {
  // Body bytes go straight to the part's sink; only head lines pass through `pending_`.
  while (n > 0 || !pending_.empty()) {
    if (state_ == State::kBody) {
      if (!pending_.empty()) {
        size_t take = std::min<uint64_t>(body_left_, pending_.size());
        if (!sink_->Append(pending_.data(), take)) return Fail("cannot store a part body");
        pending_.erase(0, take);
        body_left_ -= take;
      }
      size_t take = std::min<uint64_t>(body_left_, n);
      if (take && !sink_->Append(data, take)) return Fail("cannot store a part body");
      data += take;
      n -= take;
      body_left_ -= take;
      if (body_left_ == 0) {
        parts_.back().body = sink_->Take();
        state_ = State::kSeekDelimiter;
      }
      // All input is used and the body still wants bytes; the next Feed continues it.
      if (state_ == State::kBody) return true;  // wants more bytes
      continue;
    }
    if (state_ == State::kDone) return true;  // the epilogue is ignored
    // Only bytes up to the first LF are buffered, so body bytes that follow the head in the same
    // chunk are not copied into pending_.
    if (n) {
      size_t lf = std::string_view(data, n).find('\n');
      size_t take = lf == std::string_view::npos ? n : lf + 1;
      pending_.append(data, take);
      data += take;
      n -= take;
    }
    std::string line;
    if (!TakeLine(line)) {
      // A partial line stays in pending_ for the next Feed, up to kMaxLine bytes.
      if (pending_.size() > kMaxLine) return Fail("a line of the multipart head is too long");
      if (n == 0) return true;
      continue;
    }
    if (state_ == State::kSeekDelimiter) {
      // Preamble lines and lines between a part's end and the next delimiter are skipped.
      if (line.compare(0, delimiter_.size(), delimiter_) != 0) continue;
      // "--" right after the delimiter marks the closing one; the rest of the stream is ignored.
      if (line.compare(delimiter_.size(), 2, "--") == 0) {
        state_ = State::kDone;
        pending_.clear();
        return true;
      }
      parts_.emplace_back();
      state_ = State::kHeaders;
      continue;
    }
    // kHeaders
    if (!line.empty()) {
      size_t colon = line.find(':');
      if (colon == std::string::npos) return Fail("a part header without ':'");
      std::string value = line.substr(colon + 1);
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
      parts_.back().headers.emplace_back(Trim(line.substr(0, colon)), value);
      continue;
    }
    // A blank line ends the head: "12" gives a 12-byte body, while "-5" or "12x" fail. A missing
    // or zero length leaves the part's body null and looks for the next delimiter.
    std::string length = Trim(parts_.back().Get("Content-Length"));
    char* end = nullptr;
    unsigned long long size = length.empty() ? 0 : std::strtoull(length.c_str(), &end, 10);
    if (!length.empty() && (*end != '\0' || length[0] == '-'))
      return Fail("a part with a bad Content-Length");
    if (size == 0) {
      state_ = State::kSeekDelimiter;
      continue;
    }
    // Each part gets its own sink, so bodies spill to files independently.
    sink_ = std::make_unique<BodySink>(spill_threshold_, temp_dir_);
    body_left_ = size;
    state_ = State::kBody;
  }
  return true;
}

}  // namespace standin
