// Sending and receiving HTTP messages: the wire form of parts, the buffered reader with its
// read-ahead, header folding and the strongest-challenge rule, bodies by length, chunked or up
// to the close of the connection, multipart bodies, and temporary body files.
#include "transport/http_protocol.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "base/file_util.h"
#include "base/platform.h"
#include "base/text.h"
#include "base/transfer_control.h"
#include "transport/auth_params.h"

namespace {

constexpr int kLineRetries = 9;
constexpr int kLineRetryMilliseconds = 20;
// Pieces in which file bodies are read and written, and bodies taken from the connection: large
// pieces keep a 1 GiB body from costing a million file and buffer calls.
constexpr int kFilePiece = 64 * 1024;
// The piece of a long body received: one receive (and one file write) takes this much when it
// is waiting. Held only while a body is read.
constexpr int kBodyPiece = 256 * 1024;
// The largest body whose room in memory is taken from its announced length before it comes.
constexpr uint64_t kMaxBodyReserve = 64 * 1024 * 1024;

// Rank of an authentication challenge (auth_params.h): a repeated challenge header keeps the
// one this client answers best (the last among equals).
int ChallengeRank(const std::string& value) { return AuthChallengeRank(value); }

// Stores a received header: the first value of a name stays, except for challenges and the
// two headers that delimit the body. Their lines join into one list as the lines of one header
// do, so a second Content-Length that differs is unreadable (the answer fails) instead of being
// dropped, and a second Transfer-Encoding line still counts: a message that two readers could
// split differently never leaves bytes behind.
void StoreHeader(TzData& part, std::string& name, std::string& value, bool challengesCompete) {
  if (name.empty()) return;
  NormalizeBlanks(value);
  auto [it, inserted] = part.headers.try_emplace(name, value);
  if (!inserted &&
      ((name == "CONTENT-LENGTH" && it->second != value) || name == "TRANSFER-ENCODING")) {
    it->second += ", " + value;
  } else if (!inserted && challengesCompete &&
             (name == "WWW-AUTHENTICATE" || name == "PROXY-AUTHENTICATE") &&
             ChallengeRank(value) >= ChallengeRank(it->second)) {
    it->second = value;
  }
  name.clear();
  value.clear();
}

// A head line: "name: value" starts a header, anything else continues the pending one.
void TakeHeaderLine(TzData& part, const std::string& line, std::string& name, std::string& value,
                    bool challengesCompete) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) {
    if (!name.empty()) value += line;
    return;
  }
  StoreHeader(part, name, value, challengesCompete);
  name = NormalizedUpper(std::string_view(line).substr(0, colon));
  value = line.substr(colon + 1);
}

void AppendHead(std::string& out, const TzData& part) {
  out += part.firstLine;
  out += "\r\n";
  for (const auto& [name, value] : part.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
}

// Appends the first `length` bytes of a body file, the length counted for it; false when they
// cannot be read (a file that grew meanwhile cannot put the message out of step).
bool AppendFile(std::string& out, const std::string& path, uint64_t length) {
  TzFilePtr file(OpenFileShared(path, "rb"));
  if (file == nullptr) return false;
  char piece[kFilePiece];
  while (length > 0) {
    const size_t n = std::fread(
        piece, 1, static_cast<size_t>(std::min<uint64_t>(length, sizeof piece)), file.get());
    if (n == 0) return false;
    out.append(piece, n);
    length -= n;
  }
  return true;
}

}  // namespace

// Where a body being received goes: memory, or a file; memory moves to a temporary file once it
// reaches the threshold (when temporary files are allowed).
struct TzHttpProtocol::BodyTarget {
  bool useTempFiles = false;
  int64_t threshold = 0;
  std::string directory;
  TzData* part = nullptr;
  TzFilePtr file;
  // The largest body the caller takes (0: no limit of its own), the bytes of the current
  // body, and why the last Append failed.
  uint64_t limit = 0;
  uint64_t taken = 0;
  std::string why;

  TzStatus Open(TzData& p, bool toFile) {
    (void)Close();
    part = &p;
    taken = 0;
    if (!toFile) return TzStatus::kOk;
    // Written through the stream it was created with: the name is never opened again.
    TzFilePtr created = MakeTempBodyFile(p, directory);
    if (!created) return TzStatus::kNoTempFile;
    file = std::move(created);
    return TzStatus::kOk;
  }
  TzStatus Append(const char* bytes, size_t n) {
    taken += n;
    if (limit != 0 && taken > limit) {
      why = "answer too large: body beyond " + std::to_string(limit) + " bytes";
      return TzStatus::kNoMemory;
    }
    if (file == nullptr && useTempFiles &&
        part->body.size() + n >= static_cast<uint64_t>(std::max<int64_t>(threshold, 0))) {
      std::string held = std::move(part->body);
      part->body.clear();
      if (const TzStatus rc = Open(*part, true); rc != TzStatus::kOk) return rc;
      if (std::fwrite(held.data(), 1, held.size(), file.get()) != held.size()) {
        return TzStatus::kNoMemory;
      }
    }
    if (file != nullptr) {
      if (std::fwrite(bytes, 1, n, file.get()) == n) return TzStatus::kOk;
      why = "cannot write the answer to a temporary file";
      return TzStatus::kNoMemory;
    }
    if (part->body.size() + n > kMaxMemoryBody) {
      why = "answer too large: body beyond 4 GiB in memory";
      return TzStatus::kNoMemory;
    }
    try {
      part->body.append(bytes, n);
    } catch (const std::bad_alloc&) {
      why = "out of memory";
      return TzStatus::kNoMemory;
    }
    return TzStatus::kOk;
  }
  // Room for a body of `length` bytes about to come into memory, so that it is not moved as it
  // grows; only up to kMaxBodyReserve, so that what a length announces costs nothing before the
  // bytes come (a larger body grows as it arrives). A failure is left to Append.
  void Expect(uint64_t length) {
    if (file != nullptr || length > kMaxBodyReserve) return;
    try {
      part->body.reserve(part->body.size() + static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
    }
  }
  TzStatus Close() {
    TzStatus rc = TzStatus::kOk;
    if (file != nullptr && !CloseWrittenFile(file)) rc = TzStatus::kNoMemory;
    file.reset();
    return rc;
  }
  ~BodyTarget() { (void)Close(); }
};

TzFilePtr MakeTempBodyFile(TzData& part, const std::string& directory) {
  if (part.ownsBodyFile && !part.bodyFile.empty()) RemoveFile(part.bodyFile);
  part.bodyFile.clear();
  part.ownsBodyFile = false;
  std::optional<TzTempFile> created = CreateTempFile(TempBodyDirectory(directory), "", "tmp", "");
  if (!created) return nullptr;
  part.bodyFile = std::move(created->path);
  part.ownsBodyFile = true;
  part.lentFileSize = -1;
  return std::move(created->file);
}

std::string TempBodyDirectory(const std::string& directory) {
  return directory.empty() ? platform::TempDirectory() : directory;
}

TzData::~TzData() { Clear(); }

void TzData::Clear() {
  std::string().swap(body);
  lentBody = {};
  if (ownsBodyFile && !bodyFile.empty()) RemoveFile(bodyFile);
  bodyFile.clear();
  ownsBodyFile = false;
  lentFileSize = -1;
}

uint64_t TzData::BodySize() const {
  if (bodyFile.empty()) return BodyBytes().size();
  return lentFileSize >= 0 ? static_cast<uint64_t>(lentFileSize) : FileSize(bodyFile);
}

bool TzData::LendFile(const std::string& path) {
  Clear();
  const std::optional<uint64_t> size = ReadableFileSize(path);
  if (!size) return false;
  bodyFile = path;
  lentFileSize = static_cast<int64_t>(*size);
  return true;
}

uint64_t TzData::WireSize() const {
  uint64_t size = firstLine.size() + 4;  // its CR LF and the blank line's
  for (const auto& [name, value] : headers) size += name.size() + value.size() + 4;
  return size + BodySize();
}

TzProtocol::~TzProtocol() { TzProtocol::Reset(); }

void TzProtocol::Reset() {
  directory.clear();
  path.clear();
  target.clear();
  parameters.clear();
  parts.clear();  // each part clears itself (and its owned file) as it goes
}

TzData* TzProtocol::AddPart() {
  parts.push_back(std::make_unique<TzData>());
  return parts.back().get();
}

void TzProtocol::SetHeader(const std::string& name, const std::string& value, size_t index) {
  if (index < parts.size()) parts[index]->headers[name] = value;
}

std::string TzProtocol::GetHeader(const std::string& name, size_t index) const {
  if (index >= parts.size()) return {};
  const auto it = parts[index]->headers.find(name);
  return it == parts[index]->headers.end() ? std::string() : it->second;
}

bool TzProtocol::HasHeader(const std::string& name, size_t index) const {
  return index < parts.size() && parts[index]->headers.count(name) != 0;
}

uint64_t TzProtocol::ContentLength() const {
  uint64_t length = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    length += i == 0 ? parts[i]->BodySize() : parts[i]->WireSize();
  }
  return length;
}

TzHttpProtocol::~TzHttpProtocol() { TzHttpProtocol::Reset(); }

void TzHttpProtocol::Reset() {
  TzProtocol::Reset();
  method = 0;
  version = "HTTP/1.1";
  multipart = false;
}

TzStatus TzHttpProtocol::Send() {
  if (socket == nullptr) return TzStatus::kNotConnected;
  if (const TzStatus ready = socket->WaitWritable(); ready != TzStatus::kOk) return ready;
  uint64_t total = 0;
  for (const auto& part : parts) total += part->WireSize();
  if (socket->control != nullptr) socket->control->ExpectMore(static_cast<int64_t>(total));
  try {
    if (total < static_cast<uint64_t>(kSingleWriteLimit)) {
      std::string out;
      out.reserve(total + 10);
      for (const auto& part : parts) {
        AppendHead(out, *part);
        if (!part->bodyFile.empty()) {
          if (!AppendFile(out, part->bodyFile, part->BodySize())) return TzStatus::kNoMemory;
        } else {
          out += part->BodyBytes();
        }
      }
      return socket->Write(out.data(), static_cast<int>(out.size()));
    }
    TzStatus result = TzStatus::kOk;
    for (const auto& part : parts) {
      std::string head;
      AppendHead(head, *part);
      const uint64_t body_size = part->BodySize();
      const bool small_body = body_size >= 1 && body_size <= 1024;
      if (small_body) {
        if (!part->bodyFile.empty()) {
          if (!AppendFile(head, part->bodyFile, body_size)) return TzStatus::kNoMemory;
        } else {
          head += part->BodyBytes();
        }
      }
      result = socket->Write(head.data(), static_cast<int>(head.size()));
      if (result != TzStatus::kOk) return result;
      if (small_body || body_size == 0) continue;
      if (part->bodyFile.empty()) {
        // In memory a body is below 4 GiB; it goes out in writes below 2 GiB each.
        const std::string_view body = part->BodyBytes();
        for (size_t at = 0; at < body.size();) {
          const size_t n = std::min<size_t>(body.size() - at, 1u << 30);
          result = socket->Write(body.data() + at, static_cast<int>(n));
          if (result != TzStatus::kOk) return result;
          at += n;
        }
        continue;
      }
      // Exactly the bytes counted in the length: a file that grew meanwhile cannot put the
      // connection out of step, one that shrank fails the message.
      TzFilePtr file(OpenFileShared(part->bodyFile, "rb"));
      if (file == nullptr) return TzStatus::kNoMemory;
      result = socket->WriteFile(file.get(), body_size);
      if (result != TzStatus::kOk) return result;
    }
    return result;
  } catch (const std::bad_alloc&) {
    return TzStatus::kNoMemory;
  }
}

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int StatusCodeOf(std::string_view line) {
  if (!line.starts_with("HTTP/")) return -1;
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos || line.size() < blank + 4) return -1;
  int code = 0;
  for (size_t i = blank + 1; i < blank + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    code = code * 10 + (line[i] - '0');
  }
  if (line.size() > blank + 4 && line[blank + 4] != ' ') return -1;
  return code;
}

namespace {

// A Content-Length: decimal digits only (blanks around them allowed), within 63 bits.
std::optional<int64_t> ReadLength(std::string_view text) {
  text = TrimBlanksView(text);
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A chunk size line: hexadecimal digits (an extension after ';' ignored) within 64 bits.
std::optional<uint64_t> ReadChunkSize(std::string_view line) {
  std::string_view digits = TrimBlanksView(line.substr(0, line.find(';')));
  if (digits.empty()) return std::nullopt;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > 16) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

// A header value cut short for an error text.
std::string Shown(std::string_view value) {
  return value.size() <= 40 ? std::string(value) : std::string(value.substr(0, 40)) + "...";
}

}  // namespace

bool TzHttpProtocol::HasUnreadBytes() const {
  return readBuffer && readPosition < readAvailable && socket != nullptr &&
         readGeneration == socket->generation;
}

// One receive of the socket under the answer's time rules: before the head is complete no
// single wait goes past the head deadline; once bytes come, the head deadline and the body's
// pace are checked. kOk with the count in `got` (0: closed, or nothing ready when polling).
TzStatus TzHttpProtocol::SocketRead(char* destination, int length, bool poll, int& got) {
  got = 0;
  if (limitSeconds_ > 0) {
    int seconds = limitSeconds_;
    if (!inBody_ && headDeadline_ != 0) {
      const int64_t left = headDeadline_ - SteadyMilliseconds();
      if (left <= 0) return HeadTooLate();
      seconds = static_cast<int>(std::min<int64_t>((left + 999) / 1000, limitSeconds_));
    }
    socket->replyTimeOut = seconds;
  }
  // Nothing ready (or a failed wait) when polling is "nothing now": the read that follows
  // without polling finds out what the socket has to say.
  if (poll && socket->WaitReadable(0, 1) != TzStatus::kOk) return TzStatus::kOk;
  int n = 0;
  if (const TzStatus rc = socket->Read(destination, length, true, n); rc != TzStatus::kOk) {
    return rc;
  }
  got = n;
  if (n == 0) return TzStatus::kOk;
  received += static_cast<uint64_t>(n);
  if (limitSeconds_ <= 0) return TzStatus::kOk;
  const int64_t now = SteadyMilliseconds();
  if (!inBody_) {
    if (headDeadline_ != 0 && now > headDeadline_) return HeadTooLate();
    return TzStatus::kOk;
  }
  windowBytes_ += static_cast<uint64_t>(n);
  if (now - windowStart_ >= static_cast<int64_t>(limitSeconds_) * 1000) {
    if (windowBytes_ < static_cast<uint64_t>(kMinAnswerBytesPerSecond * limitSeconds_)) {
      failure = "answer too slow: below " + std::to_string(kMinAnswerBytesPerSecond) +
                " bytes/s over ReplyTimeOut after " + std::to_string(received) + " bytes";
      return TzStatus::kTimedOut;
    }
    windowStart_ = now;
    windowBytes_ = 0;
  }
  return TzStatus::kOk;
}

TzStatus TzHttpProtocol::HeadTooLate() {
  failure = received == 0 ? "no answer within ReplyTimeOut"
                          : "answer head not complete within ReplyTimeOut after " +
                                std::to_string(received) + " bytes";
  return TzStatus::kTimedOut;
}

TzStatus TzHttpProtocol::ReadBytes(char* destination, int length, bool poll, int& got) {
  got = 0;
  if (length <= 0) return TzStatus::kOk;
  int n = 0;
  if (readBuffer) {
    const int take = std::min(readAvailable - readPosition, length);
    std::memcpy(destination, readBuffer.get() + readPosition, static_cast<size_t>(take));
    readPosition += take;
    got = take;
    if (got == length) return TzStatus::kOk;
    readPosition = readAvailable = 0;
    const int rest = length - got;
    if (rest < readCapacity) {
      while (readAvailable < rest) {
        const TzStatus rc =
            SocketRead(readBuffer.get() + readAvailable, readCapacity - readAvailable, poll, n);
        if (rc != TzStatus::kOk) return rc;
        if (n == 0) break;
        readAvailable += n;
      }
      const int more = std::min(rest, readAvailable);
      std::memcpy(destination + got, readBuffer.get(), static_cast<size_t>(more));
      readPosition = more;
      got += more;
      return TzStatus::kOk;
    }
  }
  // Large reads go straight to the destination, one receive at a time so that the time rules
  // are checked between them.
  while (got < length) {
    const TzStatus rc = SocketRead(destination + got, length - got, poll, n);
    if (rc != TzStatus::kOk) return rc;
    if (n == 0) break;
    got += n;
  }
  return TzStatus::kOk;
}

TzStatus TzHttpProtocol::ReadLine(std::string& line, int maxBytes, int& consumed) {
  line.clear();
  consumed = 0;
  int empty_reads = 0;
  for (;;) {
    // Bytes already read ahead are scanned for the line end in one piece.
    if (readBuffer && readPosition < readAvailable) {
      const char* start = readBuffer.get() + readPosition;
      int limit = readAvailable - readPosition;
      if (maxBytes >= 0) limit = std::min(limit, maxBytes - consumed);
      if (limit <= 0) break;
      const auto* end =
          static_cast<const char*>(std::memchr(start, '\n', static_cast<size_t>(limit)));
      const int take = end != nullptr ? static_cast<int>(end - start) + 1 : limit;
      readPosition += take;
      consumed += take;
      line.append(start, static_cast<size_t>(end != nullptr ? take - 1 : take));
      if (line.size() > static_cast<size_t>(kMaxLineBytes)) {
        failure = "answer too large: line beyond " + std::to_string(kMaxLineBytes) + " bytes";
        return TzStatus::kNoMemory;
      }
      if (end != nullptr || (maxBytes >= 0 && consumed >= maxBytes)) break;
      continue;
    }
    char c;
    int n = 0;
    if (const TzStatus rc = ReadBytes(&c, 1, false, n); rc != TzStatus::kOk) return rc;
    if (n == 0) {
      if (++empty_reads > kLineRetries) return TzStatus::kPeerClosed;
      platform::SleepMilliseconds(kLineRetryMilliseconds);
      continue;
    }
    empty_reads = 0;
    ++consumed;
    if (c == '\n') break;
    if (consumed > kMaxLineBytes) {
      failure = "answer too large: line beyond " + std::to_string(kMaxLineBytes) + " bytes";
      return TzStatus::kNoMemory;
    }
    line += c;
    if (maxBytes >= 0 && consumed >= maxBytes) break;
  }
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return TzStatus::kOk;
}

TzStatus TzHttpProtocol::Fail(TzStatus result, std::string why) {
  if (!why.empty()) failure = std::move(why);
  if (failure.empty()) {
    const std::string after = std::to_string(received) + " bytes";
    switch (result) {
      case TzStatus::kTimedOut:
        failure = received == 0 ? "no answer within ReplyTimeOut"
                                : "answer stalled for ReplyTimeOut after " + after;
        break;
      case TzStatus::kPeerClosed:
        failure =
            received == 0 ? "connection closed before an answer" : "answer cut after " + after;
        break;
      case TzStatus::kNothingYet:
        failure = "nothing within the wait";
        break;
      case TzStatus::kNotConnected:
        failure = "no connection";
        break;
      case TzStatus::kNoMemory:
        failure = "out of memory";
        break;
      case TzStatus::kNoBoundary:
        failure = "multipart answer without a boundary";
        break;
      case TzStatus::kNoTempFile:
        failure = "no temporary file name could be made";
        break;
      default:
        // The socket knows why it failed (a reset, a TLS stream cut without close_notify).
        if (socket != nullptr && socket->last.status != TzStatus::kOk &&
            !socket->lastError.empty()) {
          failure = socket->lastError;
        } else {
          failure = std::string("connection failed while reading the answer (") +
                    StatusName(result) + ") after " + after;
        }
    }
  }
  readBuffer.reset();
  readPosition = readAvailable = 0;
  Reset();
  return result;
}

TzStatus TzHttpProtocol::ReadHead(TzData& part, int64_t& consumed) {
  std::string line, name, value;
  bool first = true;
  // Wire bytes plus the cost of each stored header, so tiny headers count for their memory.
  int64_t head_cost = 0;
  for (;;) {
    int n = 0;
    if (const TzStatus rc = ReadLine(line, -1, n); rc != TzStatus::kOk) return rc;
    if (n == 0) return TzStatus::kPeerClosed;
    consumed += n;
    head_cost += n;
    if (!first && line.find(':') != std::string::npos) head_cost += kHeaderEntryCost;
    if (head_cost > kMaxHeadBytes) {
      failure = "answer too large: head";
      return TzStatus::kNoMemory;
    }
    NormalizeBlanks(line);
    if (line.empty()) {
      if (first) continue;  // blank lines before a start line are tolerated
      break;
    }
    if (first) {
      part.firstLine = line;
      ParseStartLine(line);
      first = false;
      continue;
    }
    TakeHeaderLine(part, line, name, value, true);
  }
  StoreHeader(part, name, value, true);
  return TzStatus::kOk;
}

TzStatus TzHttpProtocol::Receive(int waitSeconds, bool useTempFiles, int64_t tempFileThreshold,
                                 const std::string& tempDirectory) {
  failure.clear();
  delimited = false;
  received = 0;
  if (socket == nullptr) {
    failure = "no connection";
    return TzStatus::kNotConnected;
  }
  // How much the answer brings is known only from its head.
  if (socket->control != nullptr) socket->control->ExpectMore(-1);
  // The reply limit of the socket is narrowed for single waits while the head is due; it is
  // given back whatever happens.
  struct LimitBack {
    TzSocket* socket;
    int seconds;
    ~LimitBack() { socket->replyTimeOut = seconds; }
  } limit_back{socket, socket->replyTimeOut};
  limitSeconds_ = std::max(socket->replyTimeOut, 0);
  headDeadline_ = answerDeadline != 0 ? answerDeadline
                  : limitSeconds_ > 0 ? SteadyMilliseconds() + int64_t{limitSeconds_} * 1000
                                      : 0;
  answerDeadline = 0;
  inBody_ = false;

  // Bytes that the previous message on this connection read ahead (the final reply behind a
  // "100 Continue") are the start of this one; after a reconnect they are stale.
  if (!HasUnreadBytes()) {
    if (limitSeconds_ > 0 && waitSeconds == 0 && headDeadline_ != 0) {
      const int64_t left = headDeadline_ - SteadyMilliseconds();
      if (left <= 0) return Fail(TzStatus::kTimedOut);
      socket->replyTimeOut =
          static_cast<int>(std::min<int64_t>((left + 999) / 1000, limitSeconds_));
    }
    if (const TzStatus ready = socket->WaitReadable(waitSeconds, 0); ready != TzStatus::kOk) {
      return Fail(ready);
    }
    try {
      readBuffer = std::make_unique<char[]>(static_cast<size_t>(readCapacity));
    } catch (const std::bad_alloc&) {
      return Fail(TzStatus::kNoMemory);
    }
    readPosition = readAvailable = 0;
  }
  Reset();
  TzData& head = *AddPart();
  int64_t consumed = 0;
  if (const TzStatus rc = ReadHead(head, consumed); rc != TzStatus::kOk) return Fail(rc);
  inBody_ = true;
  windowStart_ = SteadyMilliseconds();
  windowBytes_ = 0;

  const int status = StatusCodeOf(head.firstLine);
  const bool no_body = (status >= 100 && status < 200) || status == 204 || status == 304 ||
                       (answersConnect && status >= 200 && status < 300);
  const bool chunked =
      NormalizedUpper(GetHeader("TRANSFER-ENCODING")).find("CHUNKED") != std::string::npos;
  const bool has_length = HasHeader("CONTENT-LENGTH");
  const std::string connection = NormalizedUpper(GetHeader("CONNECTION"));
  const bool peer_closes = connection.find("CLOSE") != std::string::npos ||
                           (head.firstLine.starts_with("HTTP/1.0") &&
                            connection.find("KEEP-ALIVE") == std::string::npos);
  int64_t content_length = 0;
  if (!no_body && has_length && !chunked) {
    const std::optional<int64_t> length = ReadLength(GetHeader("CONTENT-LENGTH"));
    if (!length) {
      return Fail(TzStatus::kNoMemory, "bad Content-Length: " + Shown(GetHeader("CONTENT-LENGTH")));
    }
    content_length = *length;
  }
  if (socket->control != nullptr) {
    // What is still to come: the body, less what the head's read-ahead took of it.
    const int64_t taken = std::max<int64_t>(static_cast<int64_t>(received) - consumed, 0);
    socket->control->ExpectMore(no_body ? 0
                                : has_length && !chunked
                                    ? std::max<int64_t>(content_length - taken, 0)
                                    : -1);
  }
  BodyTarget sink;
  sink.useTempFiles = useTempFiles;
  sink.threshold = tempFileThreshold;
  sink.directory = tempDirectory;
  sink.limit = bodyLimit;
  const auto body_failed = [&](TzStatus rc) {
    if (failure.empty() && !sink.why.empty()) {
      failure = answersConnect && sink.why.starts_with("answer too large: body")
                    ? "answer too large: proxy answer body"
                    : sink.why;
    }
    return Fail(rc);
  };

  if (no_body) {
    delimited = true;
  } else if (GetHeader("CONTENT-TYPE").find("multipart/form-data") != std::string::npos) {
    multipart = true;
    // Parts are found by lines, so only a length tells where the answer ends.
    const TzStatus rc = ReadMultipart(chunked || !has_length ? -1 : content_length, sink);
    (void)sink.Close();  // a body file is closed before a failure deletes it
    if (rc != TzStatus::kOk) return body_failed(rc);
    delimited = true;
  } else {
    if (!chunked && !has_length && !peer_closes) {
      return Fail(TzStatus::kNoMemory,
                  "answer cannot be delimited: no Content-Length, not chunked and the "
                  "connection stays open");
    }
    const bool to_file = useTempFiles && content_length > 0 && content_length >= tempFileThreshold;
    TzStatus rc = sink.Open(head, to_file);
    // A body announced below the caller's threshold gets its memory at once rather than by
    // doubling as it arrives (which would hold up to three times the body for a moment).
    if (rc == TzStatus::kOk && !to_file && useTempFiles && content_length > 0) {
      try {
        head.body.reserve(static_cast<size_t>(content_length));
      } catch (const std::bad_alloc&) {
        rc = TzStatus::kNoMemory;
      }
    }
    if (rc == TzStatus::kOk) {
      rc = chunked      ? ReadChunked(sink)
           : has_length ? ReadBody(head, content_length, sink)
                        : ReadToClose(sink);
    }
    if (const TzStatus closed = sink.Close(); rc == TzStatus::kOk) rc = closed;
    if (rc != TzStatus::kOk) return body_failed(rc);
    // A length beside chunks is a message that two readers would split differently: it is
    // read by its chunks, and the connection carries nothing more.
    delimited = chunked ? !has_length : has_length;
  }
  if (readPosition < readAvailable) {
    readGeneration = socket->generation;
  } else {
    readBuffer.reset();
    readPosition = readAvailable = 0;
  }
  return TzStatus::kOk;
}

TzStatus TzHttpProtocol::ReadMultipart(int64_t contentLength, BodyTarget& sink) {
  std::string boundary;
  const std::string type = GetHeader("CONTENT-TYPE");
  if (const size_t at = type.find("boundary="); at != std::string::npos) {
    boundary = type.substr(at + 9);
    boundary = boundary.substr(0, boundary.find(';'));
    if (!boundary.empty() && boundary.front() == '"') {
      boundary.erase(0, 1);
      boundary = boundary.substr(0, boundary.find('"'));
    } else {
      TrimBlanks(boundary);
    }
  }
  if (boundary.empty()) return TzStatus::kNoBoundary;
  if (contentLength < 0) {
    failure = "multipart answer without Content-Length";
    return TzStatus::kNoMemory;
  }
  const std::string delimiter = "--" + boundary;
  const std::string closing = delimiter + "--";
  const size_t max_parts = maxParts != 0 ? maxParts : kDefaultMaxParts;
  const int64_t heads_limit = kMaxHeadBytes + static_cast<int64_t>(max_parts) * kPartHeadShare;

  TzData* part = AddPart();
  int64_t consumed = 0;
  int64_t head_cost = 0, heads_cost = 0;
  bool seen_delimiter = false, seen_closing = false, in_headers = false;
  std::string line, name, value;
  while (consumed < contentLength) {
    if (seen_closing) {
      // The epilogue up to the announced length is read and dropped.
      char discard[kFilePiece];
      int n = 0;
      const TzStatus rc = ReadBytes(
          discard, static_cast<int>(std::min<int64_t>(sizeof discard, contentLength - consumed)),
          false, n);
      if (rc != TzStatus::kOk) return rc;
      if (n == 0) return TzStatus::kPeerClosed;
      consumed += n;
      continue;
    }
    // A line never reads past the announced length: what follows belongs to no part.
    int n = 0;
    if (const TzStatus rc = ReadLine(
            line, static_cast<int>(std::min<int64_t>(contentLength - consumed, INT32_MAX)), n);
        rc != TzStatus::kOk) {
      return rc;
    }
    consumed += n;
    NormalizeBlanks(line);
    if (line.starts_with(delimiter)) {
      name.clear();
      value.clear();
      if (line.starts_with(closing)) {
        seen_closing = true;
        in_headers = false;
        continue;
      }
      if (seen_delimiter) {
        if (parts.size() >= max_parts) {
          failure = "answer too large: more than " + std::to_string(max_parts) + " parts";
          return TzStatus::kNoMemory;
        }
        part = AddPart();
      }
      seen_delimiter = true;
      in_headers = true;
      part->firstLine = line;
      head_cost = n;
      heads_cost += n;
      continue;
    }
    if (!in_headers) continue;  // preamble, line ends after bodies
    head_cost += n;
    heads_cost += n;
    if (!line.empty()) {
      if (line.find(':') != std::string::npos) {
        head_cost += kHeaderEntryCost;
        heads_cost += kHeaderEntryCost;
      }
      if (head_cost > kMaxHeadBytes || heads_cost > heads_limit) {
        failure = head_cost > kMaxHeadBytes ? "answer too large: part head"
                                            : "answer too large: part heads";
        return TzStatus::kNoMemory;
      }
      TakeHeaderLine(*part, line, name, value, false);
      continue;
    }
    StoreHeader(*part, name, value, false);
    in_headers = false;
    const auto length_header = part->headers.find("CONTENT-LENGTH");
    if (length_header == part->headers.end()) continue;
    const std::string where = "in part " + std::to_string(parts.size() - 1);
    const std::optional<int64_t> length = ReadLength(length_header->second);
    if (!length) {
      failure = "bad Content-Length " + where + ": " + Shown(length_header->second);
      return TzStatus::kNoMemory;
    }
    if (*length == 0) continue;
    if (*length > contentLength - consumed) {
      failure = "bad Content-Length " + where + ": beyond the answer's length";
      return TzStatus::kNoMemory;
    }
    const bool large = *length >= sink.threshold;
    const bool chosen =
        sink.useTempFiles && !large && partBodyToFile && partBodyToFile(parts.size() - 1, *part);
    TzStatus rc = sink.Open(*part, sink.useTempFiles && (large || chosen));
    // A body that fits in memory is not lost for want of a file.
    if (rc == TzStatus::kNoTempFile && chosen) rc = sink.Open(*part, false);
    if (rc == TzStatus::kOk) rc = ReadBody(*part, *length, sink);
    if (const TzStatus closed = sink.Close(); rc == TzStatus::kOk) rc = closed;
    if (rc != TzStatus::kOk) return rc;
    consumed += *length;
  }
  if (parts.size() > 1 && parts.back()->firstLine.empty()) parts.pop_back();
  return TzStatus::kOk;
}

TzStatus TzHttpProtocol::ReadBody(TzData& part, int64_t length, BodyTarget& sink) {
  (void)part;
  if (length <= 0) return TzStatus::kOk;
  sink.Expect(static_cast<uint64_t>(length));
  const int size = static_cast<int>(std::min<int64_t>(length, kBodyPiece));
  std::unique_ptr<char[]> piece(new (std::nothrow) char[static_cast<size_t>(size)]);
  if (piece == nullptr) return TzStatus::kNoMemory;
  for (int64_t left = length; left > 0;) {
    const int want = static_cast<int>(std::min<int64_t>(left, size));
    int n = 0;
    if (const TzStatus rc = ReadBytes(piece.get(), want, false, n); rc != TzStatus::kOk) {
      return rc;
    }
    if (n > 0) {
      if (const TzStatus rc = sink.Append(piece.get(), static_cast<size_t>(n));
          rc != TzStatus::kOk) {
        return rc;
      }
    }
    // A body cut short is a failure, never a success with fewer bytes.
    if (n < want) return TzStatus::kPeerClosed;
    left -= n;
  }
  return TzStatus::kOk;
}

TzStatus TzHttpProtocol::ReadChunked(BodyTarget& sink) {
  char piece[kFilePiece];
  std::string line;
  int n = 0;
  for (;;) {
    if (const TzStatus rc = ReadLine(line, -1, n); rc != TzStatus::kOk) return rc;
    const std::optional<uint64_t> size = ReadChunkSize(line);
    if (!size) {
      failure = "bad chunk size: " + Shown(line);
      return TzStatus::kNoMemory;
    }
    // The last chunk (even a first one of size 0) is followed by the trailer, read below,
    // so that the connection stays in step for the next message.
    if (*size == 0) break;
    for (uint64_t left = *size; left > 0;) {
      const int want = static_cast<int>(std::min<uint64_t>(left, sizeof piece));
      int got = 0;
      if (const TzStatus rc = ReadBytes(piece, want, false, got); rc != TzStatus::kOk) return rc;
      if (got > 0) {
        if (const TzStatus rc = sink.Append(piece, static_cast<size_t>(got)); rc != TzStatus::kOk) {
          return rc;
        }
      }
      if (got < want) return TzStatus::kPeerClosed;
      left -= static_cast<uint64_t>(got);
    }
    // The line end after the data.
    if (const TzStatus rc = ReadLine(line, -1, n); rc != TzStatus::kOk) return rc;
    if (!line.empty()) {
      failure = "bad chunk: data longer than its size";
      return TzStatus::kNoMemory;
    }
  }
  // The trailer is read and dropped, within the limit of a head.
  int64_t trailer_cost = 0;
  for (;;) {
    if (const TzStatus rc = ReadLine(line, -1, n); rc != TzStatus::kOk) return rc;
    if (line.empty()) break;
    trailer_cost += n + kHeaderEntryCost;
    if (trailer_cost > kMaxHeadBytes) {
      failure = "answer too large: trailer";
      return TzStatus::kNoMemory;
    }
  }
  return TzStatus::kOk;
}

TzStatus TzHttpProtocol::ReadToClose(BodyTarget& sink) {
  // Everything up to the close of the connection (each wait bounded by the reply limit).
  char piece[kFilePiece];
  for (;;) {
    int n = 0;
    if (const TzStatus rc = ReadBytes(piece, sizeof piece, false, n); rc != TzStatus::kOk) {
      return rc;
    }
    if (n == 0) return TzStatus::kOk;
    if (const TzStatus rc = sink.Append(piece, static_cast<size_t>(n)); rc != TzStatus::kOk) {
      return rc;
    }
    if (n < static_cast<int>(sizeof piece)) return TzStatus::kOk;
  }
}

void TzHttpProtocol::ParseStartLine(std::string line) {
  method = 0;
  directory.clear();
  path.clear();
  target.clear();
  version.clear();
  parameters.clear();
  NormalizeBlanks(line);
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&apos;", "'"}, {"&quot;", "\""}};
  for (const auto& [entity, text] : kEntities) {
    for (size_t at = 0; (at = line.find(entity, at)) != std::string::npos; at += text.size()) {
      line.replace(at, entity.size(), text);
    }
  }
  if (const size_t blank = line.find(' '); blank != std::string::npos) {
    const std::string word = NormalizedUpper(std::string_view(line).substr(0, blank));
    method = word == "GET" ? 1 : word == "PUT" ? 2 : word == "POST" ? 3 : 0;
    line.erase(0, blank + 1);
  }
  if (const size_t blank = line.rfind(' '); blank != std::string::npos) {
    version = NormalizedUpper(std::string_view(line).substr(blank + 1));
    line.erase(blank);
  }
  const auto decoded = [](std::string text) {
    UnescapeText(text, true);
    return text;
  };
  const size_t question = line.find('?');
  if (question == std::string::npos) {
    if (const size_t slash = line.rfind('/'); slash != std::string::npos) {
      directory = decoded(line.substr(0, slash + 1));
      line.erase(0, slash + 1);
    }
    target = decoded(line);
    return;
  }
  path = line.substr(0, question);
  const std::string query = line.substr(question + 1);
  if (const size_t slash = path.rfind('/'); slash != std::string::npos) {
    directory = decoded(path.substr(0, slash + 1));
    path.erase(0, slash + 1);
  }
  path = decoded(path);
  const std::string first = query.substr(0, query.find('&'));
  if (first.find('=') == std::string::npos) target = decoded(first);
  // Backwards from the last '&', so the first of a repeated name is the one that stays.
  size_t end = query.size();
  for (;;) {
    const size_t amp = end == 0 ? std::string::npos : query.rfind('&', end - 1);
    const size_t begin = amp == std::string::npos ? 0 : amp + 1;
    const std::string piece = query.substr(begin, end - begin);
    if (const size_t eq = piece.find('='); eq != std::string::npos && eq > 0) {
      std::string key = decoded(piece.substr(0, eq));
      ToUpperText(key);
      parameters[key] = decoded(piece.substr(eq + 1));
    }
    if (amp == std::string::npos) break;
    end = amp;
  }
}
