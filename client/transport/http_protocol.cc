// Sending and receiving HTTP messages: the wire form of parts, the buffered reader with its
// read-ahead, header folding and the strongest-challenge rule, bodies by length, chunked or up
// to the close of the connection, multipart bodies, and temporary body files.
#include "transport/http_protocol.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/file_util.h"
#include "base/platform.h"
#include "base/text.h"

namespace {

constexpr int kLineRetries = 9;
constexpr int kLineRetryMilliseconds = 20;
// Pieces in which file bodies are read and written, and bodies taken from the connection (the
// socket still receives at most 4096 bytes per call and sends 16384-byte blocks): large pieces
// keep a 1 GiB body from costing a million file and buffer calls.
constexpr int kFilePiece = 64 * 1024;

// Rank of an authentication challenge by its scheme: a repeated challenge header keeps the
// strongest scheme offered (the last among equals).
int ChallengeRank(const std::string& value) {
  const std::string upper = NormalizedUpper(value);
  static constexpr std::pair<std::string_view, int> kRanks[] = {
      {"BASIC", 1}, {"DIGEST", 2}, {"NTLM", 3}, {"KERBEROS", 4}, {"NEGOTIATE", 5}};
  for (const auto& [scheme, rank] : kRanks) {
    if (upper.starts_with(scheme)) return rank;
  }
  return 0;
}

// Stores a received header: the first value of a name stays, except for challenges.
void StoreHeader(TzData& part, std::string& name, std::string& value, bool challenges_compete) {
  if (name.empty()) return;
  NormalizeBlanks(value);
  auto [it, inserted] = part.headers.try_emplace(name, value);
  if (!inserted && challenges_compete &&
      (name == "WWW-AUTHENTICATE" || name == "PROXY-AUTHENTICATE") &&
      ChallengeRank(value) >= ChallengeRank(it->second)) {
    it->second = value;
  }
  name.clear();
  value.clear();
}

// A head line: "name: value" starts a header, anything else continues the pending one.
void TakeHeaderLine(TzData& part, const std::string& line, std::string& name, std::string& value,
                    bool challenges_compete) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) {
    if (!name.empty()) value += line;
    return;
  }
  StoreHeader(part, name, value, challenges_compete);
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

// Appends a whole body file; false when it cannot be read.
bool AppendFile(std::string& out, const std::string& path) {
  FILE* file = OpenFileShared(path, "rb");
  if (file == nullptr) return false;
  char piece[kFilePiece];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, file)) > 0) out.append(piece, n);
  std::fclose(file);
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
  FILE* file = nullptr;

  int Open(TzData& p, bool to_file) {
    Close();
    part = &p;
    if (!to_file) return 1;
    // Written through the stream it was created with: the name is never opened again.
    TzFilePtr created = MakeTempBodyFile(p, directory);
    if (!created) return receive_result::kNoTempFile;
    file = created.release();
    return 1;
  }
  int Append(const char* bytes, size_t n) {
    if (file == nullptr && useTempFiles &&
        part->body.size() + n >= static_cast<uint64_t>(std::max<int64_t>(threshold, 0))) {
      std::string held = std::move(part->body);
      part->body.clear();
      if (const int rc = Open(*part, true); rc != 1) return rc;
      if (std::fwrite(held.data(), 1, held.size(), file) != held.size()) {
        return receive_result::kNoMemory;
      }
    }
    if (file != nullptr) {
      return std::fwrite(bytes, 1, n, file) == n ? 1 : receive_result::kNoMemory;
    }
    if (part->body.size() + n > kMaxMemoryBody) return receive_result::kNoMemory;
    try {
      part->body.append(bytes, n);
    } catch (const std::bad_alloc&) {
      return receive_result::kNoMemory;
    }
    return 1;
  }
  int Close() {
    int rc = 1;
    if (file != nullptr && std::fclose(file) != 0) rc = receive_result::kNoMemory;
    file = nullptr;
    return rc;
  }
  ~BodyTarget() { Close(); }
};

TzFilePtr MakeTempBodyFile(TzData& part, const std::string& directory) {
  if (part.ownsBodyFile && !part.bodyFile.empty()) RemoveFile(part.bodyFile);
  part.bodyFile.clear();
  part.ownsBodyFile = false;
  // Without a directory of the request's own, the system's temporary directory (never the
  // process's working directory).
  std::optional<TzTempFile> created =
      CreateTempFile(directory.empty() ? platform::TempDirectory() : directory, "", "tmp", "");
  if (!created) return nullptr;
  part.bodyFile = std::move(created->path);
  part.ownsBodyFile = true;
  return std::move(created->file);
}

TzData::~TzData() { Clear(); }

void TzData::Clear() {
  std::string().swap(body);
  if (ownsBodyFile && !bodyFile.empty()) RemoveFile(bodyFile);
  bodyFile.clear();
  ownsBodyFile = false;
}

uint64_t TzData::BodySize() const { return bodyFile.empty() ? body.size() : FileSize(bodyFile); }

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

int TzHttpProtocol::Send() {
  if (socket == nullptr) return socket_result::kNotConnected;
  if (const int ready = socket->WaitWritable(); ready != 1) return ready;
  uint64_t total = 0;
  for (const auto& part : parts) total += part->WireSize();
  try {
    if (total < static_cast<uint64_t>(kSingleWriteLimit)) {
      std::string out;
      out.reserve(total + 10);
      for (const auto& part : parts) {
        AppendHead(out, *part);
        if (!part->bodyFile.empty()) {
          if (!AppendFile(out, part->bodyFile)) return receive_result::kNoMemory;
        } else {
          out += part->body;
        }
      }
      return socket->Write(out.data(), static_cast<int>(out.size()));
    }
    int result = 1;
    for (const auto& part : parts) {
      std::string head;
      AppendHead(head, *part);
      const uint64_t body_size = part->BodySize();
      const bool small_body = body_size >= 1 && body_size <= 1024;
      if (small_body) {
        if (!part->bodyFile.empty()) {
          if (!AppendFile(head, part->bodyFile)) return receive_result::kNoMemory;
        } else {
          head += part->body;
        }
      }
      result = socket->Write(head.data(), static_cast<int>(head.size()));
      if (result != 1) return result;
      if (small_body || body_size == 0) continue;
      if (part->bodyFile.empty()) {
        // In memory a body is below 4 GiB; it goes out in writes below 2 GiB each.
        for (size_t at = 0; at < part->body.size();) {
          const size_t n = std::min<size_t>(part->body.size() - at, 1u << 30);
          result = socket->Write(part->body.data() + at, static_cast<int>(n));
          if (result != 1) return result;
          at += n;
        }
        continue;
      }
      FILE* file = OpenFileShared(part->bodyFile, "rb");
      if (file == nullptr) return receive_result::kNoMemory;
      char piece[kFilePiece];
      size_t n;
      while ((n = std::fread(piece, 1, sizeof piece, file)) > 0) {
        result = socket->Write(piece, static_cast<int>(n));
        if (result != 1) break;
      }
      std::fclose(file);
      if (result != 1) return result;
    }
    return result;
  } catch (const std::bad_alloc&) {
    return receive_result::kNoMemory;
  }
}

int TzHttpProtocol::ReadBytes(char* destination, int length, bool poll) {
  if (length <= 0) return 0;
  if (!readBuffer) {
    if (poll && socket->WaitReadable(0, 1) != 1) return 0;
    return socket->Read(destination, length, false);
  }
  const int buffered = readAvailable - readPosition;
  if (buffered >= length) {
    std::memcpy(destination, readBuffer.get() + readPosition, static_cast<size_t>(length));
    readPosition += length;
    return length;
  }
  std::memcpy(destination, readBuffer.get() + readPosition, static_cast<size_t>(buffered));
  readPosition = readAvailable = 0;
  const int got = buffered;
  const int rest = length - got;
  if (rest >= readCapacity) {
    if (poll && socket->WaitReadable(0, 1) != 1) return got;
    const int n = socket->Read(destination + got, rest, false);
    return n < 0 ? n : got + n;
  }
  while (readAvailable < rest) {
    if (poll && socket->WaitReadable(0, 1) != 1) break;
    const int n = socket->Read(readBuffer.get() + readAvailable, readCapacity - readAvailable, true);
    if (n < 0) return n;
    if (n == 0) break;
    readAvailable += n;
  }
  const int take = std::min(rest, readAvailable);
  std::memcpy(destination + got, readBuffer.get(), static_cast<size_t>(take));
  readPosition = take;
  return got + take;
}

int TzHttpProtocol::ReadLine(std::string& line, int maxBytes) {
  line.clear();
  int consumed = 0;
  int empty_reads = 0;
  for (;;) {
    char c;
    const int n = ReadBytes(&c, 1, false);
    if (n < 0) return n;
    if (n == 0) {
      if (++empty_reads > kLineRetries) return receive_result::kPeerClosed;
      platform::SleepMilliseconds(kLineRetryMilliseconds);
      continue;
    }
    empty_reads = 0;
    ++consumed;
    if (c == '\n') break;
    if (consumed > kMaxLineBytes) return receive_result::kNoMemory;
    line += c;
    if (maxBytes >= 0 && consumed >= maxBytes) break;
  }
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return consumed;
}

int TzHttpProtocol::Fail(int result) {
  readBuffer.reset();
  readPosition = readAvailable = 0;
  Reset();
  return result;
}

int TzHttpProtocol::ReadHead(TzData& part, int64_t& consumed) {
  std::string line, name, value;
  bool first = true;
  int64_t head_bytes = 0;
  for (;;) {
    const int n = ReadLine(line, -1);
    if (n <= 0) return n == 0 ? receive_result::kPeerClosed : n;
    consumed += n;
    head_bytes += n;
    if (head_bytes > kMaxHeadBytes) return receive_result::kNoMemory;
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
  return 1;
}

int TzHttpProtocol::Receive(int waitSeconds, bool useTempFiles, int64_t tempFileThreshold,
                            const std::string& tempDirectory) {
  if (socket == nullptr) return receive_result::kNoSocket;
  // Bytes that the previous message on this connection read ahead (the final reply behind a
  // "100 Continue") are the start of this one; after a reconnect they are stale.
  const bool carried = readBuffer && readPosition < readAvailable &&
                       readGeneration == socket->generation;
  if (!carried) {
    if (const int ready = socket->WaitReadable(waitSeconds, 0); ready != 1) return ready;
    try {
      readBuffer = std::make_unique<char[]>(static_cast<size_t>(readCapacity));
    } catch (const std::bad_alloc&) {
      return receive_result::kNoMemory;
    }
    readPosition = readAvailable = 0;
  }
  Reset();
  TzData& head = *AddPart();
  int64_t consumed = 0;
  if (const int rc = ReadHead(head, consumed); rc != 1) return Fail(rc);

  const std::string length_text = GetHeader("CONTENT-LENGTH");
  int64_t content_length = 0;
  if (!length_text.empty()) {
    // A length that is not a number, negative or beyond 63 bits counts as none.
    const std::string digits = Normalized(length_text);
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(digits.c_str(), &end, 10);
    if (errno == 0 && parsed > 0) content_length = parsed;
  }
  BodyTarget sink;
  sink.useTempFiles = useTempFiles;
  sink.threshold = tempFileThreshold;
  sink.directory = tempDirectory;

  if (GetHeader("CONTENT-TYPE").find("multipart/form-data") != std::string::npos) {
    multipart = true;
    const int rc = ReadMultipart(content_length, sink);
    sink.Close();  // a body file is closed before a failure deletes it
    if (rc != 1) return Fail(rc);
  } else {
    const bool to_file = useTempFiles && content_length > 0 && content_length >= tempFileThreshold;
    int rc = sink.Open(head, to_file);
    // A body announced below the caller's threshold gets its memory at once rather than by
    // doubling as it arrives (which would hold up to three times the body for a moment).
    if (rc == 1 && !to_file && useTempFiles && content_length > 0) {
      try {
        head.body.reserve(static_cast<size_t>(content_length));
      } catch (const std::bad_alloc&) {
        rc = receive_result::kNoMemory;
      }
    }
    if (rc == 1) rc = ReadBody(head, content_length, sink);
    if (const int closed = sink.Close(); rc == 1) rc = closed;
    if (rc != 1) return Fail(rc);
  }
  if (readPosition < readAvailable) {
    readGeneration = socket->generation;
  } else {
    readBuffer.reset();
    readPosition = readAvailable = 0;
  }
  return 1;
}

int TzHttpProtocol::ReadMultipart(int64_t contentLength, BodyTarget& sink) {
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
  if (boundary.empty()) return receive_result::kNoBoundary;
  const std::string delimiter = "--" + boundary;
  const std::string closing = delimiter + "--";

  TzData* part = AddPart();
  int64_t consumed = 0;
  bool seen_delimiter = false, seen_closing = false, in_headers = false;
  std::string line, name, value;
  while (consumed < contentLength) {
    if (seen_closing) {
      // The epilogue up to the announced length is read and dropped.
      char discard[kFilePiece];
      const int n = ReadBytes(discard, static_cast<int>(std::min<int64_t>(
                                           sizeof discard, contentLength - consumed)),
                              false);
      if (n <= 0) return n == 0 ? receive_result::kPeerClosed : n;
      consumed += n;
      continue;
    }
    const int n = ReadLine(line, -1);
    if (n < 0) return n;
    consumed += n;
    NormalizeBlanks(line);
    if (line.starts_with(delimiter)) {
      if (seen_delimiter) part = AddPart();
      seen_delimiter = true;
      in_headers = true;
      name.clear();
      value.clear();
      if (line.starts_with(closing)) {
        seen_closing = true;
      } else {
        part->firstLine = line;
      }
      continue;
    }
    if (!in_headers) continue;  // preamble, line ends after bodies
    if (!line.empty()) {
      TakeHeaderLine(*part, line, name, value, false);
      continue;
    }
    StoreHeader(*part, name, value, false);
    in_headers = false;
    const std::string length_text = Normalized(GetHeader("CONTENT-LENGTH", parts.size() - 1));
    char* end = nullptr;
    errno = 0;
    const long long length = std::strtoll(length_text.c_str(), &end, 10);
    if (errno != 0 || length <= 0) continue;
    const bool to_file = sink.useTempFiles && length >= sink.threshold;
    int rc = sink.Open(*part, to_file);
    if (rc == 1) rc = ReadBody(*part, length, sink);
    if (const int closed = sink.Close(); rc == 1) rc = closed;
    if (rc != 1) return rc;
    consumed += length;
  }
  if (parts.size() > 1 && parts.back()->firstLine.empty()) parts.pop_back();
  return 1;
}

int TzHttpProtocol::ReadBody(TzData& part, int64_t length, BodyTarget& sink) {
  char piece[kFilePiece];
  if (length > 0) {
    for (int64_t left = length; left > 0;) {
      const int want = static_cast<int>(std::min<int64_t>(left, sizeof piece));
      const int n = ReadBytes(piece, want, false);
      if (n < 0) return n;
      if (const int rc = n > 0 ? sink.Append(piece, static_cast<size_t>(n)) : 1; rc != 1) return rc;
      // A body cut short is a failure, never a success with fewer bytes.
      if (n < want) return receive_result::kPeerClosed;
      left -= n;
    }
    return 1;
  }
  (void)part;
  const std::string encoding = NormalizedUpper(GetHeader("TRANSFER-ENCODING"));
  const std::string connection = NormalizedUpper(GetHeader("CONNECTION"));
  if (encoding.find("CHUNKED") != std::string::npos) {
    std::string line;
    for (;;) {
      if (ReadLine(line, -1) <= 0) return receive_result::kNoMemory;
      std::string size_text = line.substr(0, line.find(';'));
      TrimBlanks(size_text);
      if (size_text.empty() || !std::isxdigit(static_cast<unsigned char>(size_text[0]))) {
        return receive_result::kNoMemory;  // not a chunk size: the stream is out of step
      }
      const auto size = static_cast<int32_t>(ParseHex(size_text.c_str()));
      // The last chunk (even a first one of size 0) is followed by the trailer, read below,
      // so that the connection stays in step for the next message.
      if (size <= 0) break;
      for (int32_t left = size; left > 0;) {
        const int want = std::min<int32_t>(left, static_cast<int32_t>(sizeof piece));
        const int got = ReadBytes(piece, want, false);
        if (got < 0) return got;
        if (const int rc = got > 0 ? sink.Append(piece, static_cast<size_t>(got)) : 1; rc != 1) {
          return rc;
        }
        if (got < want) return receive_result::kPeerClosed;
        left -= got;
      }
      // The line end after the data.
      if (ReadLine(line, -1) < 0) return receive_result::kNoMemory;
      if (!line.empty()) return receive_result::kNoMemory;
    }
    for (;;) {
      if (ReadLine(line, -1) <= 0) return receive_result::kNoMemory;
      if (line.empty()) break;
    }
    // The last chunk ends the body, whatever the connection does afterwards.
    return 1;
  }
  if (connection.find("CLOSE") != std::string::npos) {
    // Everything up to the close of the connection (each wait bounded by the reply limit).
    for (;;) {
      const int n = ReadBytes(piece, sizeof piece, false);
      if (n < 0) return n;
      if (n == 0) return 1;
      if (const int rc = sink.Append(piece, static_cast<size_t>(n)); rc != 1) return rc;
      if (n < static_cast<int>(sizeof piece)) return 1;
    }
  }
  return 1;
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
