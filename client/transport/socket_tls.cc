// TLS for TzSocket on OpenSSL 3: the contexts with the client certificate and the trusted
// certificates (made once per set of files and kept while the files stay as they were), the
// handshake with the server certificate checked against the host, and the BIO through which
// the TLS layer reaches the socket's own receive and send (socket.cc).
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/platform.h"
#include "base/random.h"
#include "transport/auth_digest.h"
#include "transport/socket.h"
#include "transport/socket_internal.h"
#include "transport/socket_os.h"

using socket_internal::RawReceive;
using socket_internal::RawSend;

namespace {

// Bytes of TLS records that one receive may take ahead, and that one send gathers.
constexpr size_t kTlsReadAhead = 64 * 1024;
constexpr size_t kTlsWriteBatch = 64 * 1024;

// The BIO through which TLS reaches the socket; its data is the TzSocket.
// While a long write gathers records (TzSocket::Write), they go out together once
// kTlsWriteBatch bytes are held, or at the flush that ends each block.
int BioWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  auto* socket = static_cast<TzSocket*>(BIO_get_data(bio));
  if (!socket->gatherTls) {
    return RawSend(socket->handle, data, length, socket->replyTimeOut, socket->control);
  }
  socket->tlsGathered.append(data, static_cast<size_t>(length));
  if (socket->tlsGathered.size() >= kTlsWriteBatch && !socket->FlushTls()) return -1;
  return length;
}

int BioRead(BIO* bio, char* buffer, int length) {
  BIO_clear_retry_flags(bio);
  auto* socket = static_cast<TzSocket*>(BIO_get_data(bio));
  const int n = RawReceive(socket->handle, buffer, length, socket->replyTimeOut, socket->control);
  // The end of the TCP stream is remembered, so that the TLS layer asking whether the
  // transport has ended hears the truth and can tell a cut stream from a closed session.
  if (n == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  return n;
}

long BioControl(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return static_cast<TzSocket*>(BIO_get_data(bio))->FlushTls() ? 1 : 0;
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default:
      return 0;
  }
}

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tz socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_ctrl(m, BioControl);
      BIO_meth_set_create(m, BioCreate);
    }
    return m;
  }();
  return method;
}

// The one-time start-up of the TLS library, under its own (leaf) lock.
void InitTlsOnce() {
  static std::mutex lock;
  static bool done = false;
  std::lock_guard<std::mutex> guard(lock);
  if (done) return;
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  done = true;
}

// Hands the key's pass phrase to the TLS library. An encrypted key without a pass phrase
// fails instead of prompting on the host program's terminal.
int PassPhrase(char* buffer, int size, int, void* data) {
  const auto* phrase = static_cast<const std::string*>(data);
  if (phrase == nullptr || phrase->empty() || size <= 0) return 0;
  const int n = static_cast<int>(std::min<size_t>(phrase->size(), static_cast<size_t>(size)));
  std::memcpy(buffer, phrase->data(), static_cast<size_t>(n));
  return n;
}

// The files a client context is made from: the trusted certificates (CaFile, else the system's
// file and folders), and when a client certificate is presented, its file and the key's.
struct ContextFiles {
  std::string caFile;
  std::string certificateFile;
  std::string keyFile;
};

#ifdef _WIN32
constexpr char kPathListSeparator = ';';
#else
constexpr char kPathListSeparator = ':';
#endif

// The paths whose versions tell whether a kept context still holds what its files hold now.
// The system's are the ones the TLS library reads: SSL_CERT_FILE and SSL_CERT_DIR (a list of
// folders) when set, else the places it was built with.
std::vector<std::string> WatchedPaths(const ContextFiles& files) {
  std::vector<std::string> paths;
  if (files.caFile.empty()) {
    const char* file = std::getenv(X509_get_default_cert_file_env());
    paths.emplace_back(file != nullptr ? file : X509_get_default_cert_file());
    const char* dirs = std::getenv(X509_get_default_cert_dir_env());
    const std::string list = dirs != nullptr ? dirs : X509_get_default_cert_dir();
    for (size_t start = 0;;) {
      const size_t end = list.find(kPathListSeparator, start);
      paths.push_back(list.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  } else {
    paths.push_back(files.caFile);
  }
  if (!files.certificateFile.empty()) {
    paths.push_back(files.certificateFile);
    paths.push_back(files.keyFile);
  }
  return paths;
}

std::vector<platform::FileVersion> VersionsOf(const std::vector<std::string>& paths) {
  std::vector<platform::FileVersion> versions;
  versions.reserve(paths.size());
  for (const std::string& path : paths) versions.push_back(platform::VersionOfFile(path));
  return versions;
}

// A file written less than this long before its context was made may still change without its
// times moving (they advance in ticks of the file system's clock): such a context serves its
// connection and is not kept.
constexpr std::chrono::seconds kSettledAge(kTlsFileSettleSeconds);

bool Settled(const std::vector<platform::FileVersion>& versions,
             std::chrono::system_clock::time_point made) {
  const auto limit =
      std::chrono::duration_cast<std::chrono::nanoseconds>((made - kSettledAge).time_since_epoch());
  const auto at = [](int64_t seconds, int64_t nanoseconds) {
    return std::chrono::nanoseconds(std::chrono::seconds(seconds)) +
           std::chrono::nanoseconds(nanoseconds);
  };
  return std::all_of(versions.begin(), versions.end(), [&](const platform::FileVersion& v) {
    return !v.exists || (at(v.writeSeconds, v.writeNanoseconds) < limit &&
                         at(v.changeSeconds, v.changeNanoseconds) < limit);
  });
}

// The pass phrase's part of a context's key: a salted digest, so that the phrase itself is kept
// nowhere beyond the request that holds it. Empty when no key is loaded; false when no digest
// can be made (the context is then made for the connection and not kept).
bool PhraseDigest(const ContextFiles& files, const std::string& phrase, std::string& digest) {
  digest.clear();
  if (files.certificateFile.empty()) return true;
  static const std::string salt = [] {
    unsigned char bytes[16] = {};
    if (RAND_bytes(bytes, sizeof bytes) != 1) ERR_clear_error();
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }();
  // Room for all of it at once: no copy of the phrase is left behind in a freed buffer.
  std::string salted;
  salted.reserve(salt.size() + phrase.size());
  salted.append(salt).append(phrase);
  digest = DigestHex("SHA-256", salted);
  OPENSSL_cleanse(salted.data(), salted.size());
  if (digest.empty()) ERR_clear_error();
  return !digest.empty();
}

std::atomic<size_t> contexts_made{0};

using NewSessionCallback = int (*)(SSL*, SSL_SESSION*);

// A new client context with the trusted certificates and the client certificate and key of
// `files` loaded, its sessions handed to `keep`; null on failure, `failure` saying what could
// not be loaded (the TLS library's queue holds why). Nothing of one connection goes into it:
// it may serve many at once.
TzTlsContextPtr MakeContext(const SSL_METHOD* method, const ContextFiles& files,
                            const std::string& phrase, NewSessionCallback keep,
                            std::string& failure) {
  TzTlsContextPtr context(SSL_CTX_new(method));
  if (context == nullptr) {
    failure = "cannot create a TLS context";
    return nullptr;
  }
  contexts_made.fetch_add(1, std::memory_order_relaxed);
  SSL_CTX* ctx = context.get();
  SSL_CTX_set_options(ctx, SSL_OP_ALL);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Records are read ahead as far as they have come, so that a long answer costs one
  // receive for several records instead of two for each (Readable sees what is held).
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, kTlsReadAhead);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, keep);
  // The pass phrase is reachable only while the key loads: the context outlives the request.
  SSL_CTX_set_default_passwd_cb(ctx, PassPhrase);
  if (!files.certificateFile.empty()) {
    const char* certificate = files.certificateFile.c_str();
    if (SSL_CTX_use_certificate_file(ctx, certificate, SSL_FILETYPE_PEM) != 1) {
      ERR_clear_error();
      if (SSL_CTX_use_certificate_file(ctx, certificate, SSL_FILETYPE_ASN1) != 1) {
        failure = "cannot load the client certificate " + files.certificateFile;
        return nullptr;
      }
    }
    SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<std::string*>(&phrase));
    const char* key = files.keyFile.c_str();
    bool loaded = SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) == 1;
    if (!loaded) {
      ERR_clear_error();
      loaded = SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_ASN1) == 1;
    }
    SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
    if (!loaded) {
      failure = "cannot load the private key " + files.keyFile;
      return nullptr;
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
      failure = "the private key does not match the client certificate";
      return nullptr;
    }
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (!files.caFile.empty()) {
    if (SSL_CTX_load_verify_locations(ctx, files.caFile.c_str(), nullptr) != 1) {
      failure = "cannot load the trusted certificates " + files.caFile;
      return nullptr;
    }
  } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    failure = "cannot load the system's trusted certificates";
    return nullptr;
  }
  return context;
}

// The kept contexts, each holding one reference, each with the versions its files had before it
// was made. The lock is a leaf: contexts are made and freed outside it. Never destroyed:
// connections may still use one while the process ends.
struct CachedContext {
  std::string key;
  std::vector<platform::FileVersion> versions;
  SSL_CTX* context = nullptr;
  uint64_t lastUse = 0;
};

struct ContextStore {
  std::mutex lock;
  std::vector<CachedContext> contexts;
  uint64_t uses = 0;
};

ContextStore& Contexts() {
  static auto* store = new ContextStore;
  return *store;
}

// A context for `files` (a reference for the caller): the kept one while every file it was made
// from is as it was then, else a new one, kept when its files had settled and did not change
// while it was made. Null on failure, as MakeContext.
TzTlsContextPtr ContextFor(const SSL_METHOD* method, const ContextFiles& files,
                           const std::string& phrase, NewSessionCallback keep,
                           std::string& failure) {
  const std::vector<std::string> paths = WatchedPaths(files);
  std::string digest;
  const bool keyed = PhraseDigest(files, phrase, digest);
  std::string key = files.caFile.empty() ? "system" : "file";
  for (const std::string& path : paths) key += '\n' + path;
  key += '\n' + digest;
  const std::vector<platform::FileVersion> before = VersionsOf(paths);
  ContextStore& store = Contexts();
  SSL_CTX* stale = nullptr;
  if (keyed) {
    std::lock_guard<std::mutex> guard(store.lock);
    const auto it = std::find_if(store.contexts.begin(), store.contexts.end(),
                                 [&](const CachedContext& c) { return c.key == key; });
    if (it != store.contexts.end()) {
      if (it->versions == before && SSL_CTX_up_ref(it->context) == 1) {
        it->lastUse = ++store.uses;
        return TzTlsContextPtr(it->context);
      }
      stale = it->context;
      store.contexts.erase(it);
    }
  }
  SSL_CTX_free(stale);
  const auto made = std::chrono::system_clock::now();
  TzTlsContextPtr context = MakeContext(method, files, phrase, keep, failure);
  if (context == nullptr || !keyed || VersionsOf(paths) != before || !Settled(before, made)) {
    return context;
  }
  std::vector<SSL_CTX*> dropped;
  try {
    dropped.reserve(2);
    CachedContext kept{std::move(key), before, context.get(), 0};
    std::lock_guard<std::mutex> guard(store.lock);
    // Another thread may have kept one for the same files meanwhile: the newer stays.
    const auto same = std::find_if(store.contexts.begin(), store.contexts.end(),
                                   [&](const CachedContext& c) { return c.key == kept.key; });
    if (same != store.contexts.end()) {
      dropped.push_back(same->context);
      store.contexts.erase(same);
    }
    if (store.contexts.size() >= kMaxTlsContexts) {
      const auto oldest = std::min_element(
          store.contexts.begin(), store.contexts.end(),
          [](const CachedContext& a, const CachedContext& b) { return a.lastUse < b.lastUse; });
      dropped.push_back(oldest->context);
      store.contexts.erase(oldest);
    }
    if (store.contexts.capacity() < kMaxTlsContexts) store.contexts.reserve(kMaxTlsContexts);
    if (SSL_CTX_up_ref(context.get()) == 1) {
      kept.lastUse = ++store.uses;
      store.contexts.push_back(std::move(kept));
    }
  } catch (const std::bad_alloc&) {
    // Not kept: the connection still has its context.
  }
  for (SSL_CTX* c : dropped) SSL_CTX_free(c);
  return context;
}

// The kept sessions, one per key (TzSocket::TlsSessionKey), each holding one reference. The
// lock is a leaf. Never destroyed: sessions may still be in use while the process ends.
struct SessionStore {
  std::mutex lock;
  std::map<std::string, SSL_SESSION*> sessions;
};

SessionStore& Sessions() {
  static auto* store = new SessionStore;
  return *store;
}

// Keeps `session` under `key` (taking over its reference), in place of any kept there; when
// the store is full, another server's session goes.
void KeepSession(const std::string& key, SSL_SESSION* session) {
  SessionStore& store = Sessions();
  std::lock_guard<std::mutex> guard(store.lock);
  auto it = store.sessions.find(key);
  if (it != store.sessions.end()) {
    SSL_SESSION_free(it->second);
    it->second = session;
    return;
  }
  if (store.sessions.size() >= kMaxTlsSessions) {
    SSL_SESSION_free(store.sessions.begin()->second);
    store.sessions.erase(store.sessions.begin());
  }
  try {
    store.sessions.emplace(key, session);
  } catch (const std::bad_alloc&) {
    SSL_SESSION_free(session);
  }
}

// The session to offer for `key` (a reference for the caller), or null. An expired one is
// dropped; a TLS 1.3 ticket is offered once (the handshake brings new ones).
SSL_SESSION* TakeSession(const std::string& key) {
  SessionStore& store = Sessions();
  std::lock_guard<std::mutex> guard(store.lock);
  const auto it = store.sessions.find(key);
  if (it == store.sessions.end()) return nullptr;
  SSL_SESSION* session = it->second;
  const time_t now = std::time(nullptr);
  const bool live = SSL_SESSION_is_resumable(session) == 1 &&
                    now < SSL_SESSION_get_time(session) + SSL_SESSION_get_timeout(session);
  if (!live || SSL_SESSION_get_protocol_version(session) >= TLS1_3_VERSION) {
    store.sessions.erase(it);
    if (live) return session;
    SSL_SESSION_free(session);
    return nullptr;
  }
  SSL_SESSION_up_ref(session);
  return session;
}

void ForgetSession(const std::string& key) {
  SessionStore& store = Sessions();
  std::lock_guard<std::mutex> guard(store.lock);
  const auto it = store.sessions.find(key);
  if (it == store.sessions.end()) return;
  SSL_SESSION_free(it->second);
  store.sessions.erase(it);
}

// Whether a certificate refusal is about the name rather than the issuer.
bool IsNameMismatch(long verify) {
  return verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH ||
         verify == X509_V_ERR_EMAIL_MISMATCH;
}

bool IsUnknownAuthority(long verify) {
  return verify == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
         verify == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
         verify == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
         verify == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
         verify == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE ||
         verify == X509_V_ERR_CERT_UNTRUSTED;
}

}  // namespace

namespace socket_internal {

std::string DrainTlsErrors() {
  std::string text;
  for (unsigned long error; (error = ERR_get_error()) != 0;) {
    std::string reason;
    if (const char* r = ERR_reason_error_string(error); r != nullptr) {
      reason = r;
    } else {
      char buffer[256];
      ERR_error_string_n(error, buffer, sizeof buffer);
      reason = buffer;
    }
    if (text.find(reason) != std::string::npos || text.size() > 400) continue;
    if (!text.empty()) text += "; ";
    text += reason;
  }
  return text;
}

bool TlsRetry(int error) {
  return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ||
         error == SSL_ERROR_WANT_X509_LOOKUP || error == SSL_ERROR_WANT_CONNECT;
}

}  // namespace socket_internal

using socket_internal::DrainTlsErrors;

bool TzSocket::FlushTls() {
  size_t sent = 0;
  while (sent < tlsGathered.size()) {
    const int n = RawSend(handle, tlsGathered.data() + sent,
                          static_cast<int>(tlsGathered.size() - sent), replyTimeOut, control);
    if (n <= 0) {
      // The failure's number stays where RawSend left it (TransportError).
      tlsGathered.clear();
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  tlsGathered.clear();
  return true;
}

size_t TlsSessionsKept() {
  SessionStore& store = Sessions();
  std::lock_guard<std::mutex> guard(store.lock);
  return store.sessions.size();
}

void ForgetTlsSessions() {
  SessionStore& store = Sessions();
  std::lock_guard<std::mutex> guard(store.lock);
  for (const auto& [key, session] : store.sessions) SSL_SESSION_free(session);
  store.sessions.clear();
}

size_t TlsContextsMade() { return contexts_made.load(std::memory_order_relaxed); }

size_t TlsContextsKept() {
  ContextStore& store = Contexts();
  std::lock_guard<std::mutex> guard(store.lock);
  return store.contexts.size();
}

std::string TzSocket::TlsSessionKey() const {
  return peer_ + '\n' + tlsPeer + '\n' + verifyHost + '\n' + caFile + '\n' + certificateFile +
         '\n' + keyFile;
}

int TzSocket::KeepTlsSession(SSL* tls, SSL_SESSION* session) {
  auto* socket = static_cast<TzSocket*>(SSL_get_app_data(tls));
  // Only a session whose server certificate was verified is ever offered again: a resumed
  // handshake shows no certificate.
  if (socket == nullptr || SSL_get_verify_result(tls) != X509_V_OK ||
      SSL_get0_peer_certificate(tls) == nullptr) {
    return 0;
  }
  if (!socket->tlsEstablished_) {
    if (socket->pendingSession_ != nullptr) SSL_SESSION_free(socket->pendingSession_);
    socket->pendingSession_ = session;
    return 1;
  }
  KeepSession(socket->TlsSessionKey(), session);
  return 1;
}

void TzTlsFree::operator()(SSL* tls) const { SSL_free(tls); }
void TzTlsContextFree::operator()(SSL_CTX* context) const { SSL_CTX_free(context); }

bool TzSocket::FailTls(const std::string& what) {
  const std::string queue = DrainTlsErrors();
  last.status = TzStatus::kIoError;
  last.number = SSL_ERROR_SSL;
  return FailConnect("TLS: " + (queue.empty() ? what : what + ": " + queue));
}

bool TzSocket::StartTls() {
  if (!useTls) return true;
  if (!connected()) {
    lastError = "not connected";
    return false;
  }
  InitTlsOnce();
  ERR_clear_error();
  tlsEstablished_ = false;
  tls.reset();
  tlsContext.reset();
  tlsMethod = TLS_client_method();
  const ContextFiles files{caFile, certificateFile,
                           certificateFile.empty() ? std::string()
                           : keyFile.empty()       ? certificateFile
                                                   : keyFile};
  std::string failure;
  tlsContext = ContextFor(tlsMethod, files, keyPassword, KeepTlsSession, failure);
  if (tlsContext == nullptr) return FailTls(failure);
  tls.reset(SSL_new(tlsContext.get()));
  BIO* bio = SocketBioMethod() != nullptr ? BIO_new(SocketBioMethod()) : nullptr;
  if (tls == nullptr || bio == nullptr) {
    if (bio != nullptr) BIO_free(bio);
    return FailTls("cannot create a TLS connection");
  }
  BIO_set_data(bio, this);
  SSL_set_bio(tls.get(), bio, bio);
  SSL_set_app_data(tls.get(), this);
  SSL_set_connect_state(tls.get());
  // The certificate must be for the host we meant to reach, by name or by address.
  if (verifyHost.empty()) return FailTls("no host name to verify the server certificate against");
  if (socket_os::IsIpLiteral(verifyHost)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls.get()), verifyHost.c_str());
  } else {
    SSL_set1_host(tls.get(), verifyHost.c_str());
    SSL_set_tlsext_host_name(tls.get(), verifyHost.c_str());
  }
  // A fixed 33-character text, then a random number and the process id.
  static constexpr char kSeedText[] = "tzclientrandomseedtextforthetlsok";
  static_assert(sizeof kSeedText - 1 == 33);
  char seed[64];
  const int seed_length =
      std::snprintf(seed, sizeof seed, "%s%08x_%08x", kSeedText, static_cast<unsigned>(TzRandom()),
                    static_cast<unsigned>(platform::ProcessId()));
  RAND_seed(seed, seed_length);
  const std::string session_key = TlsSessionKey();
  if (SSL_SESSION* session = TakeSession(session_key); session != nullptr) {
    SSL_set_session(tls.get(), session);
    SSL_SESSION_free(session);
  }
  const int rc = SSL_connect(tls.get());
  if (rc != 1) {
    ForgetSession(session_key);
    const int error = SSL_get_error(tls.get(), rc);
    const int system_error = socket_internal::TransportError();
    const long verify = SSL_get_verify_result(tls.get());
    if (verify != X509_V_OK) {
      std::string reason =
          std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
      if (IsNameMismatch(verify)) {
        reason += " (the certificate is not for " + verifyHost + ")";
      } else if (IsUnknownAuthority(verify)) {
        reason += caFile.empty() ? " (its issuer is not in the system's trusted certificates)"
                                 : " (its issuer is not in CaFile " + caFile + ")";
      }
      DrainTlsErrors();
      last.status = TzStatus::kIoError;
      last.number = SSL_ERROR_SSL;
      return FailConnect("TLS: " + reason);
    }
    if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      // The transport failed under the handshake: a time-out, a reset, or the end of the stream.
      last.status =
          system_error == socket_error::kTimedOut ? TzStatus::kTimedOut : TzStatus::kIoError;
      last.number = system_error != 0 ? system_error : socket_error::kConnectionReset;
      return FailConnect(
          system_error != 0
              ? "TLS: handshake failed: " + socket_error::Describe(last.number)
              : std::string("TLS: handshake failed: the server closed the connection"));
    }
    if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      DrainTlsErrors();
      last.status = TzStatus::kIoError;
      last.number = socket_error::kConnectionReset;
      return FailConnect("TLS: handshake failed: the server closed the connection");
    }
    return FailTls("handshake failed");
  }
  tlsEstablished_ = true;
  if (pendingSession_ != nullptr) {
    KeepSession(session_key, pendingSession_);
    pendingSession_ = nullptr;
  }
  return true;
}
