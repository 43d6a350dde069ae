/*
 * Builds a throwaway certificate authority and a server certificate it signs, then accepts TLS on
 * a loopback port the kernel picks and forwards each connection's request to a plain backend port.
 * Start creates all TLS objects before storing them in keys_, then binds and starts the accepting
 * thread, which runs Run. Run polls the listening socket in 50 ms steps until Stop or the lifetime
 * ends, and hands each accepted socket to a serving thread running Serve. Serve does the
 * handshake, reads the headers, connects to the backend and relays its reply. Every open socket is
 * recorded under mutex_ through Track, so Stop can shut them down before joining the serving
 * threads.
 */
#include "tests/support/TlsTestProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace KovoTest {
namespace {

// These deleters let unique_ptr free each OpenSSL object with its matching free call, so an early
// return in Start or MakeCertificate releases whatever was already built.
struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct ContextDeleter {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using ContextPtr = std::unique_ptr<SSL_CTX, ContextDeleter>;

// Builds one v3 extension from its text form (such as "critical,CA:TRUE") with issuer and subject
// set in the context, then appends it at the end of the subject's list (-1). The local extension
// is freed either way, because X509_add_ext stores its own copy. The result is false when the text
// does not parse or the add fails.
bool AddExtension(X509* subject, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, subject, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) return false;
  bool added = X509_add_ext(subject, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate for `key` named `commonName`, signed by `issuerKey` (the
// issuer's certificate, or none for a self-signed one).
X509Ptr MakeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                        EVP_PKEY* issuerKey, long serial, bool authority,
                        const std::string& altNames) {
  X509Ptr cert(X509_new());
  if (!cert) return nullptr;
  // The value 2 means an X.509 v3 certificate, which the extensions added below require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour before now to 24 hours after, so a client whose clock is slightly behind
  // still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // With no issuer the certificate names itself as issuer; Start then passes its own key as
  // issuerKey, making it self-signed.
  X509* signer = issuer == nullptr ? cert.get() : issuer;
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  // The authority gets CA:TRUE and certificate-signing key usage, both critical. A leaf gets
  // CA:FALSE and, only when names were given, a subjectAltName, which clients match the host name
  // or address against.
  if (authority) {
    ok = AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = AddExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE") &&
         (altNames.empty() ||
          AddExtension(cert.get(), signer, NID_subject_alt_name, altNames));
  }
  // A failed extension or signature yields null; X509Ptr frees the partly built certificate.
  if (!ok || X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) return nullptr;
  return cert;
}

// Reads until the blank line that ends the headers is in `request`, or until the buffer holds at
// least 64 KiB; a failed read or a closed connection gives false. Bytes past the headers that came
// in the same read, such as a body, stay in `request` and are forwarded with it.
bool ReadHeaders(SSL* ssl, std::string* request) {
  char buffer[4096];
  while (request->find("\r\n\r\n") == std::string::npos && request->size() < 65536) {
    size_t n = 0;
    if (SSL_read_ex(ssl, buffer, sizeof buffer, &n) != 1) return false;
    request->append(buffer, n);
  }
  return request->find("\r\n\r\n") != std::string::npos;
}

// Longer than any client here waits (a transfer gives up after 60 s): the
// proxy never ends a connection its client still waits on.
constexpr time_t kSocketTimeoutSeconds = 120;

// Loops over partial sends until all `count` bytes are out. MSG_NOSIGNAL makes writing to a closed
// peer return an error instead of raising SIGPIPE in the test process. A zero or negative return,
// including a time-out from SO_SNDTIMEO, gives false.
bool WriteAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Everything Start builds for TLS. It is kept in one object so that a failed Start leaves keys_
// null, and WriteAuthorityPem then returns false.
struct TlsTestProxy::Keys {
  KeyPtr authorityKey;
  X509Ptr authority;
  KeyPtr serverKey;
  X509Ptr server;
  ContextPtr context;
};

TlsTestProxy::TlsTestProxy(uint16_t backendPort, Names names, int lifetimeSeconds)
    : backendPort_(backendPort), names_(std::move(names)), lifetimeSeconds_(lifetimeSeconds) {}

TlsTestProxy::~TlsTestProxy() { Stop(); }

bool TlsTestProxy::Start() {
  auto keys = std::make_unique<Keys>();
  keys->authorityKey.reset(EVP_EC_gen("P-256"));
  keys->serverKey.reset(EVP_EC_gen("P-256"));
  if (!keys->authorityKey || !keys->serverKey) return false;
  keys->authority = MakeCertificate(keys->authorityKey.get(), "Loopback Test Authority", nullptr,
                                    keys->authorityKey.get(), 1, true, "");
  if (!keys->authority) return false;
  std::string altNames;
  for (const std::string& dns : names_.dns) altNames += (altNames.empty() ? "" : ",") + ("DNS:" + dns);
  for (const std::string& ip : names_.addresses) altNames += (altNames.empty() ? "" : ",") + ("IP:" + ip);
  keys->server = MakeCertificate(keys->serverKey.get(), "loopback server", keys->authority.get(),
                                 keys->authorityKey.get(), 2, false, altNames);
  if (!keys->server) return false;
  keys->context.reset(SSL_CTX_new(TLS_server_method()));
  if (!keys->context || SSL_CTX_use_certificate(keys->context.get(), keys->server.get()) != 1 ||
      SSL_CTX_use_PrivateKey(keys->context.get(), keys->serverKey.get()) != 1) {
    return false;
  }
  // Stored only once every TLS object exists, and before the accepting thread starts, so Serve
  // always finds a complete context.
  keys_ = std::move(keys);

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ == -1) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding the zeroed port lets the kernel choose a free one; getsockname then reads the chosen
  // port back into `address` for port().
  socklen_t length = sizeof address;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, SOMAXCONN) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  port_ = ntohs(address.sin_port);
  // Started last, because Run reads listenFd_. A client that connects after Start returns is
  // already queued on the listening socket.
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Setting stopping_ first ends Run's loop within one 50 ms poll and makes Track refuse new
// sockets. After the accepting thread is joined, no serving thread can be added and no socket can
// be tracked after the shutdowns below.
void TlsTestProxy::Stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  {
    // Whatever a connection's thread waits in (the handshake, the request,
    // the backend's reply) returns at once.
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  // Each serving thread untracks and closes its own sockets, so once these joins return open_ is
  // empty.
  for (std::thread& serving : serving_) serving.join();
  serving_.clear();
  if (listenFd_ != -1) ::close(listenFd_);
  listenFd_ = -1;
}

bool TlsTestProxy::Track(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  open_.push_back(fd);
  return true;
}

// Removes every entry equal to `fd`. Callers untrack before they close, so the number cannot yet
// belong to another connection.
void TlsTestProxy::Untrack(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
}

bool TlsTestProxy::WriteAuthorityPem(const std::string& path) const {
  if (!keys_) return false;
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  // The file is closed whatever the write gave; a failed close, meaning data that was not flushed,
  // also counts as failure.
  bool written = PEM_write_X509(file, keys_->authority.get()) == 1;
  return std::fclose(file) == 0 && written;
}

void TlsTestProxy::Run() {
  // The lifetime limits only accepting; connections already being served continue until Stop ends
  // them.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lifetimeSeconds_);
  while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{listenFd_, POLLIN, 0};
    // The 50 ms poll bounds how long Stop or the deadline takes to be noticed; a time-out or an
    // interrupted poll just loops.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd == -1) continue;
    // Track fails only after stopping_ is set. The socket is closed here because Stop may already
    // have run its shutdowns.
    if (!Track(fd)) {
      ::close(fd);
      break;
    }
    // Only this thread adds to serving_, and Stop joins this thread before reading it, so the
    // vector needs no lock.
    serving_.emplace_back([this, fd] {
      Serve(fd);
      Untrack(fd);
      ::close(fd);
    });
  }
}

void TlsTestProxy::Serve(int fd) {
  // Both time-outs make a stalled peer end the blocking TLS reads and writes after 120 s instead
  // of holding the thread.
  timeval timeout{kSocketTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  SSL* ssl = SSL_new(keys_->context.get());
  if (ssl == nullptr) return;
  SSL_set_fd(ssl, fd);
  std::string request;
  if (SSL_accept(ssl) == 1) {
    // Counted as soon as the handshake completes, so a handshake whose request never arrives still
    // counts.
    ++handshakes_;
    if (ReadHeaders(ssl, &request)) {
      int backend = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Tracked before the connect, so Stop's shutdown also breaks a recv that waits on the
      // backend.
      if (backend != -1 && !Track(backend)) {
        ::close(backend);
        backend = -1;
      }
      sockaddr_in peer{};
      peer.sin_family = AF_INET;
      peer.sin_port = htons(backendPort_);
      peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (backend != -1) {
        setsockopt(backend, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(backend, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      }
      if (backend != -1 &&
          ::connect(backend, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 &&
          WriteAll(backend, request.data(), request.size())) {
        char buffer[4096];
        ssize_t n;
        // Relays until the backend closes (recv returns 0), fails or times out, or until a TLS
        // write fails. The reply is not parsed, so only the backend closing ends a normal relay.
        while ((n = ::recv(backend, buffer, sizeof buffer, 0)) > 0) {
          size_t written = 0;
          if (SSL_write_ex(ssl, buffer, static_cast<size_t>(n), &written) != 1) break;
        }
      }
      if (backend != -1) {
        Untrack(backend);
        ::close(backend);
      }
    }
    // A close_notify is sent only after a completed handshake; a failed one just frees the
    // session.
    SSL_shutdown(ssl);
  }
  // Empties this thread's OpenSSL error queue of anything a failed handshake, read or write left
  // behind.
  ERR_clear_error();
  SSL_free(ssl);
}

}  // namespace KovoTest
