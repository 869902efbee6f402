// libcurl as the benchmarks' yardstick: one easy handle (its connection kept alive between
// exchanges), set up for a POST of bytes in memory, a POST of a file's bytes read as they go
// out (alone or between two texts), or a GET; the answer is dropped, kept in memory, or written
// over a file as it arrives. libcurl's "Expect: 100-continue" is always off, so that every client
// sends its body at once. Over TLS the server certificate is verified against a CA file given at
// construction.
#ifndef TZC_BENCH_COMMON_CURL_CLIENT_H_
#define TZC_BENCH_COMMON_CURL_CLIENT_H_

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

class CurlClient {
 public:
  explicit CurlClient(std::string caFile = {}) : caFile_(std::move(caFile)) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    handle_ = curl_easy_init();
  }
  ~CurlClient() {
    CloseUpload();
    curl_slist_free_all(headers_);
    curl_easy_cleanup(handle_);
    curl_global_cleanup();
  }
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // A POST of `body`, which the caller keeps unchanged while exchanging.
  void PostBytes(const std::string& url, const std::vector<std::string>& headers,
                 std::string_view body) {
    Start(url, headers);
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  // A POST of a file's bytes, read again from its start on every exchange; uploadBuffer bytes
  // per read (0: libcurl's own size). False when the file cannot be opened.
  bool PostFile(const std::string& url, const std::vector<std::string>& headers,
                const std::string& path, long uploadBuffer = 0) {
    return PostFileBetween(url, headers, {}, path, {}, uploadBuffer);
  }
  // The same with `head` before the file's bytes and `tail` after them (a multipart body with
  // the file as one part), which the caller keeps unchanged while exchanging.
  bool PostFileBetween(const std::string& url, const std::vector<std::string>& headers,
                       std::string_view head, const std::string& path, std::string_view tail,
                       long uploadBuffer = 0) {
    Start(url, headers);
    upload_ = std::fopen(path.c_str(), "rb");
    if (upload_ == nullptr || std::fseek(upload_, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(upload_);
    std::rewind(upload_);
    head_ = head;
    tail_ = tail;
    curl_easy_setopt(handle_, CURLOPT_POST, 1L);
    if (head.empty() && tail.empty()) {
      curl_easy_setopt(handle_, CURLOPT_READDATA, upload_);  // libcurl's own fread
    } else {
      curl_easy_setopt(handle_, CURLOPT_READFUNCTION, ReadBetween);
      curl_easy_setopt(handle_, CURLOPT_READDATA, this);
    }
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(head.size() + tail.size()) + size);
    if (uploadBuffer > 0) curl_easy_setopt(handle_, CURLOPT_UPLOAD_BUFFERSIZE, uploadBuffer);
    return true;
  }
  void Get(const std::string& url, const std::vector<std::string>& headers = {}) {
    Start(url, headers);
  }
  // Every following exchange (until the next setup) on a new connection, closed after it.
  void NewConnectionEachTime() {
    curl_easy_setopt(handle_, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle_, CURLOPT_FORBID_REUSE, 1L);
  }
  // Every following exchange (until the next setup) shakes hands in full: no TLS session is
  // resumed.
  void NoSessionReuse() { curl_easy_setopt(handle_, CURLOPT_SSL_SESSIONID_CACHE, 0L); }
  // The answers of the following exchanges go over this file as they arrive, written anew each
  // time; empty: they are dropped.
  void AnswerTo(const std::string& path) {
    answerPath_ = path;
    answerText_ = nullptr;
  }
  // The answers of the following exchanges are kept in `text` (emptied first each time).
  void AnswerInto(std::string* text) {
    answerText_ = text;
    answerPath_.clear();
  }

  // One exchange as set up: true when libcurl completed it (whatever the status).
  bool Perform() {
    std::FILE* out = nullptr;
    if (!answerPath_.empty()) {
      out = std::fopen(answerPath_.c_str(), "wb");
      if (out == nullptr) return false;
      curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, ToFile);
      curl_easy_setopt(handle_, CURLOPT_WRITEDATA, out);
    } else if (answerText_ != nullptr) {
      answerText_->clear();
      curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, ToText);
      curl_easy_setopt(handle_, CURLOPT_WRITEDATA, answerText_);
    } else {
      curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, Discard);
    }
    if (upload_ != nullptr) std::rewind(upload_);
    headAt_ = tailAt_ = 0;
    const bool ok = curl_easy_perform(handle_) == CURLE_OK;
    return (out == nullptr || std::fclose(out) == 0) && ok;
  }
  long status() {
    long code = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

 private:
  // The upload of PostFileBetween: the head, the file, the tail.
  static size_t ReadBetween(char* buffer, size_t size, size_t n, void* self) {
    auto& c = *static_cast<CurlClient*>(self);
    const size_t room = size * n;
    if (c.headAt_ < c.head_.size()) {
      const size_t k = std::min(room, c.head_.size() - c.headAt_);
      std::memcpy(buffer, c.head_.data() + c.headAt_, k);
      c.headAt_ += k;
      return k;
    }
    const size_t k = std::fread(buffer, 1, room, c.upload_);
    if (k > 0) return k;
    if (std::ferror(c.upload_)) return CURL_READFUNC_ABORT;
    const size_t t = std::min(room, c.tail_.size() - c.tailAt_);
    std::memcpy(buffer, c.tail_.data() + c.tailAt_, t);
    c.tailAt_ += t;
    return t;
  }
  static size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }
  static size_t ToFile(char* bytes, size_t size, size_t n, void* file) {
    return std::fwrite(bytes, size, n, static_cast<std::FILE*>(file));
  }
  static size_t ToText(char* bytes, size_t size, size_t n, void* text) {
    static_cast<std::string*>(text)->append(bytes, size * n);
    return size * n;
  }

  // Forgets the previous setup (the connection stays) and sets the target and header lines.
  void Start(const std::string& url, const std::vector<std::string>& headers) {
    CloseUpload();
    curl_easy_reset(handle_);
    curl_slist_free_all(headers_);
    headers_ = curl_slist_append(nullptr, "Expect:");
    for (const std::string& h : headers) headers_ = curl_slist_append(headers_, h.c_str());
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(handle_, CURLOPT_TCP_NODELAY, 1L);
    if (!caFile_.empty()) curl_easy_setopt(handle_, CURLOPT_CAINFO, caFile_.c_str());
  }
  void CloseUpload() {
    if (upload_ != nullptr) std::fclose(upload_);
    upload_ = nullptr;
  }

  std::string caFile_;
  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::FILE* upload_ = nullptr;
  std::string_view head_, tail_;
  size_t headAt_ = 0, tailAt_ = 0;
  std::string answerPath_;
  std::string* answerText_ = nullptr;
};

}  // namespace bench

#endif  // TZC_BENCH_COMMON_CURL_CLIENT_H_
