// TLS for TzSocket on OpenSSL 3: the context with the client certificate and the trusted
// certificates, the handshake with the server certificate checked against the host, and the
// BIO through which the TLS layer reaches the socket's own receive and send (socket.cc).
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "base/platform.h"
#include "base/random.h"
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
  tlsContext.reset(SSL_CTX_new(tlsMethod));
  if (tlsContext == nullptr) return FailTls("cannot create a TLS context");
  SSL_CTX_set_options(tlsContext.get(), SSL_OP_ALL);
  SSL_CTX_set_min_proto_version(tlsContext.get(), TLS1_2_VERSION);
  // Records are read ahead as far as they have come, so that a long answer costs one
  // receive for several records instead of two for each (Readable sees what is held).
  SSL_CTX_set_read_ahead(tlsContext.get(), 1);
  SSL_CTX_set_default_read_buffer_len(tlsContext.get(), kTlsReadAhead);
  SSL_CTX_set_session_cache_mode(tlsContext.get(),
                                 SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(tlsContext.get(), KeepTlsSession);
  SSL_CTX_set_default_passwd_cb(tlsContext.get(), PassPhrase);
  SSL_CTX_set_default_passwd_cb_userdata(tlsContext.get(), &keyPassword);
  if (!certificateFile.empty()) {
    if (SSL_CTX_use_certificate_file(tlsContext.get(), certificateFile.c_str(), SSL_FILETYPE_PEM) !=
        1) {
      ERR_clear_error();
      if (SSL_CTX_use_certificate_file(tlsContext.get(), certificateFile.c_str(),
                                       SSL_FILETYPE_ASN1) != 1) {
        return FailTls("cannot load the client certificate " + certificateFile);
      }
    }
    const std::string& key = keyFile.empty() ? certificateFile : keyFile;
    if (SSL_CTX_use_PrivateKey_file(tlsContext.get(), key.c_str(), SSL_FILETYPE_PEM) != 1) {
      ERR_clear_error();
      if (SSL_CTX_use_PrivateKey_file(tlsContext.get(), key.c_str(), SSL_FILETYPE_ASN1) != 1) {
        return FailTls("cannot load the private key " + key);
      }
    }
    if (SSL_CTX_check_private_key(tlsContext.get()) != 1) {
      return FailTls("the private key does not match the client certificate");
    }
  }
  SSL_CTX_set_verify(tlsContext.get(), SSL_VERIFY_PEER, nullptr);
  if (!caFile.empty()) {
    if (SSL_CTX_load_verify_locations(tlsContext.get(), caFile.c_str(), nullptr) != 1) {
      return FailTls("cannot load the trusted certificates " + caFile);
    }
  } else if (SSL_CTX_set_default_verify_paths(tlsContext.get()) != 1) {
    return FailTls("cannot load the system's trusted certificates");
  }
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
