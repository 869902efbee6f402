// HTTP/1.1 messages on a TzSocket. A message is a list of parts: part 0 holds the start line,
// the message headers and (for a plain message) the body; every further part is one segment of
// a multipart body with its own delimiter line, headers and body. Bodies live in memory or in a
// file, so large bodies stream from and to disk.
//
// Building a request (what the server exchange does before TzHttpConnection::Exchange):
//
//   TzHttpProtocol& m = connection->request;
//   m.Reset();
//   TzData* head = m.AddPart();
//   head->firstLine = "POST /TZS?Tamzo HTTP/1.1";
//   m.SetHeader("Host", "srv:1081");
//   m.SetHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
//   TzData* part = m.AddPart();                      // one per multipart segment
//   part->firstLine = "\r\n--" + boundary;            // the caller writes the delimiters,
//   part->headers["Content-Disposition"] = "...";     // including the closing one as a last
//   part->body = "...";  (or part->bodyFile = path)  // part "\r\n--boundary--"
//   m.SetHeader("Content-Length", std::to_string(m.ContentLength()));
//
// A received message (connection->response after Exchange) has its header names upper-cased
// ("CONTENT-LENGTH"), its status line in parts[0]->firstLine and the status code in `target`;
// a multipart reply has one part per segment after part 0.
#ifndef TZC_TRANSPORT_HTTP_PROTOCOL_H_
#define TZC_TRANSPORT_HTTP_PROTOCOL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_util.h"
#include "base/status.h"
#include "transport/socket.h"

// A message below this many bytes goes out in one socket write; a larger one part by part.
inline constexpr int64_t kSingleWriteLimit = 16384;
// Size of the read-ahead buffer of Receive.
inline constexpr int kReadAheadCapacity = 1024;
// The longest line of a head or a chunk size accepted, and the largest head: a peer sending an
// endless line makes Receive fail instead of growing memory without end.
inline constexpr int kMaxLineBytes = 64 * 1024;
inline constexpr int kMaxHeadBytes = 1024 * 1024;
// A body in memory cannot grow past the 32-bit length of a part.
inline constexpr uint64_t kMaxMemoryBody = 0xFFFFFFFFu;
// What a stored header costs besides its name and value (the map node and two strings): heads
// are measured with it, so a flood of tiny headers is bounded like a flood of long ones.
inline constexpr int kHeaderEntryCost = 160;
// Parts of a multipart answer when the caller does not say how many it can need. The command
// exchange says: one per command plus the batch part.
inline constexpr size_t kDefaultMaxParts = 64;
// All part heads of one answer together stay under kMaxHeadBytes plus this much per allowed
// part, so the memory of the heads follows the size of the request, not the peer's will.
inline constexpr int64_t kPartHeadShare = 4096;
// The body of an answer must keep coming at this many bytes per second on average, measured
// over windows of the reply limit (socket replyTimeOut) seconds: a peer trickling bytes cannot
// hold the caller much longer than the limit, while any real link is far faster.
inline constexpr int64_t kMinAnswerBytesPerSecond = 1024;

// Milliseconds of a steady clock, for answer deadlines.
int64_t SteadyMilliseconds();
// The code of a status line "HTTP/x.y ddd ...", or -1 when the line is not one.
int StatusCodeOf(std::string_view line);

// One part of a message.
class TzData {
 public:
  TzData() = default;
  ~TzData();
  TzData(const TzData&) = delete;
  TzData& operator=(const TzData&) = delete;

  // Frees the body and deletes an owned body file.
  void Clear();
  // The size of the body file when there is one (a lent file's as it was lent), else of the
  // body in memory.
  uint64_t BodySize() const;
  // Lends the file at `path` as the body to be sent, streamed from there and never deleted, its
  // length taken now: the message counts and sends exactly that many bytes (a file that shrinks
  // meanwhile fails the message, one that grows cannot put it out of step). False when the file
  // cannot be opened for reading.
  [[nodiscard]] bool LendFile(const std::string& path);
  // The body in memory: the lent bytes when there are any, else `body`.
  std::string_view BodyBytes() const {
    return lentBody.data() != nullptr ? lentBody : std::string_view(body);
  }
  // Bytes of the part on the wire: first line, header lines, blank line, body.
  uint64_t WireSize() const;
  uint32_t bodyLength() const { return static_cast<uint32_t>(body.size()); }

  std::string firstLine;
  // Output order is ascending byte order of the names.
  std::map<std::string, std::string> headers;
  std::string body;
  // Bytes that an owner of their own (a binary object) lends as the body to be sent in place of
  // `body`, without a copy; they stay unchanged until the message is Reset.
  std::string_view lentBody;
  std::string bodyFile;
  bool ownsBodyFile = false;
  int64_t lentFileSize = -1;  // the length of a lent body file, -1 for any other
};

class TzProtocol {
 public:
  TzProtocol() = default;
  virtual ~TzProtocol();
  TzProtocol(const TzProtocol&) = delete;
  TzProtocol& operator=(const TzProtocol&) = delete;

  // Reads one message into `parts`; see TzHttpProtocol.
  [[nodiscard]] virtual TzStatus Receive(int waitSeconds, bool useTempFiles,
                                         int64_t tempFileThreshold,
                                         const std::string& tempDirectory) = 0;
  // Writes `parts` to the socket: kOk, the socket's failure, or kNoMemory (a body file that
  // cannot be read, or no memory for the message).
  [[nodiscard]] virtual TzStatus Send() = 0;
  // Forgets the message: start-line fields, parameters and every part (owned files deleted).
  virtual void Reset();

  // Appends an empty part and returns it (owned by the message).
  TzData* AddPart();
  // Header access on part `index` (0: the message headers). Past the last part SetHeader does
  // nothing and the others report absence.
  void SetHeader(const std::string& name, const std::string& value, size_t index = 0);
  std::string GetHeader(const std::string& name, size_t index = 0) const;
  bool HasHeader(const std::string& name, size_t index = 0) const;
  // Body bytes after the head of part 0: its body plus every further part whole on the wire.
  // The caller stores it as the Content-Length of part 0.
  uint64_t ContentLength() const;

  TzSocket* socket = nullptr;  // not owned
  std::string directory;
  std::string path;
  std::string target;
  std::map<std::string, std::string> parameters;
  std::vector<std::unique_ptr<TzData>> parts;
};

class TzHttpProtocol : public TzProtocol {
 public:
  TzHttpProtocol() = default;
  ~TzHttpProtocol() override;

  // Reads one message. Waits up to waitSeconds for the first byte (0: no limit but the
  // socket's reply limit); bodies of tempFileThreshold bytes or more go to temporary files in
  // tempDirectory (the system's temporary directory when empty) when useTempFiles is set, and
  // a body without a length that grows past the threshold moves to one. kOk on success, else
  // why not (kNothingYet: nothing within waitSeconds), the message Reset and `failure` saying
  // why in words.
  //
  // Time: with a reply limit T on the socket, the head must be complete by answerDeadline
  // (when the caller set one, else T seconds from the call), and the body must average
  // kMinAnswerBytesPerSecond over every T seconds; either miss gives kTimedOut.
  // Delimiting: a 1xx, 204 or 304 answer (and a 2xx answer to CONNECT) has no body; otherwise
  // chunks, else a Content-Length (one that cannot be read fails), else the close of the
  // connection when the peer announced it; an answer with none of these fails.
  [[nodiscard]] TzStatus Receive(int waitSeconds, bool useTempFiles, int64_t tempFileThreshold,
                                 const std::string& tempDirectory) override;
  [[nodiscard]] TzStatus Send() override;
  void Reset() override;

  // Reads method, version, directory, path, target and parameters from a start line. A status
  // line "HTTP/1.1 401 Unauthorized" leaves method 0 and target "401".
  void ParseStartLine(std::string line);

  // True when read-ahead bytes of this connection lie past the message just received (the
  // start of the next message, or bytes that belong to none).
  bool HasUnreadBytes() const;

  int method = 0;  // 0 none, 1 GET, 2 PUT, 3 POST
  std::string version = "HTTP/1.1";
  bool multipart = false;

  // Settings of the caller, kept by Reset. At most this many parts (0: kDefaultMaxParts).
  size_t maxParts = 0;
  // When temporary files are in use: asked for each part of a multipart answer that has a
  // body below the threshold, with the part's index in `parts` and its headers, whether that
  // body goes to a temporary file all the same (where the caller would only move it on). A
  // part whose file cannot be made stays in memory. Empty: none does.
  std::function<bool(size_t index, const TzData& part)> partBodyToFile;
  // A body beyond this many bytes fails the answer (0: no limit but the 32-bit length).
  uint64_t bodyLimit = 0;
  // The message answers a CONNECT: a 2xx answer is a head only, the tunnel follows it.
  bool answersConnect = false;
  // Steady-clock milliseconds by which the head of the next Receive must be complete (0: the
  // reply limit from the call). Taken by that Receive, so interim answers share a deadline.
  int64_t answerDeadline = 0;

  // Set by Receive: the end of the message followed from its own bytes (a length, chunks, or
  // no body), so the connection can carry another message.
  bool delimited = false;
  // Bytes of the connection that the last Receive took.
  uint64_t received = 0;
  // Why the last Receive failed, in words ("answer cut after 12 bytes", "bad chunk size").
  std::string failure;

 private:
  struct BodyTarget;
  // Each reads and returns kOk or why it failed; a count read goes to the last argument.
  TzStatus ReadBytes(char* destination, int length, bool poll, int& got);
  TzStatus SocketRead(char* destination, int length, bool poll, int& got);
  TzStatus HeadTooLate();
  TzStatus ReadLine(std::string& line, int maxBytes, int& consumed);
  TzStatus ReadHead(TzData& part, int64_t& consumed);
  TzStatus ReadBody(TzData& part, int64_t length, BodyTarget& sink);
  TzStatus ReadChunked(BodyTarget& sink);
  TzStatus ReadToClose(BodyTarget& sink);
  TzStatus ReadMultipart(int64_t contentLength, BodyTarget& sink);
  TzStatus Fail(TzStatus result, std::string why = {});

  // The reply limit of the socket when Receive started (seconds, 0 none), the head deadline
  // and the window of the body's pace.
  int limitSeconds_ = 0;
  int64_t headDeadline_ = 0;
  bool inBody_ = false;
  int64_t windowStart_ = 0;
  uint64_t windowBytes_ = 0;

  std::unique_ptr<char[]> readBuffer;
  int readCapacity = kReadAheadCapacity;
  int readPosition = 0;
  int readAvailable = 0;
  // The socket's connection the unread bytes came from.
  uint64_t readGeneration = 0;
};

// Gives a part a new, owned temporary body file (deleting one it owned) and returns the stream
// it was created with, for writing the body; null when no file could be made.
TzFilePtr MakeTempBodyFile(TzData& part, const std::string& directory);
// The folder where MakeTempBodyFile makes its files for `directory`: that one, or the system's
// temporary directory when it is empty (never the process's working directory).
std::string TempBodyDirectory(const std::string& directory);

#endif  // TZC_TRANSPORT_HTTP_PROTOCOL_H_
