/*
 * Implements TransferStream over a blocking socket, either plain or wrapped in OpenSSL. One client
 * TLS context serves every transfer; it is built lazily under g_contextMutex and rebuilt after
 * SetTlsTrustFileForTesting changes the trust file. Open makes one SSL object from that context,
 * binds it to the descriptor, sets the name or address the certificate must match and runs the
 * handshake. SendAll and Receive then go through either the SSL object or plain send/recv. On each
 * failure they store readable text in lastError_. The destructor sends a best-effort close_notify
 * before it closes the descriptor.
 */
#include "core/transport/TransferStream.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace KovoCloud {
namespace {

std::string ErrnoText(int error) {
  char buffer[128];
  // This strerror_r form returns a pointer that may point at a static text instead of filling
  // buffer, so the text is taken from the return value.
  return strerror_r(error, buffer, sizeof buffer);
}

// The oldest queued OpenSSL error as text (the queue is emptied), or
// `fallback` when there is none.
std::string OpenSslErrorText(const std::string& fallback) {
  unsigned long code = ERR_get_error();
  // Errors left behind in the queue would be reported by the next call as if they were its own, so
  // the queue is emptied here.
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

struct ContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using ContextPtr = std::unique_ptr<SSL_CTX, ContextDeleter>;

// One client context for every transfer; remade when the trust file of
// the tests changes.
std::mutex g_contextMutex;
std::string g_trustFile;
ContextPtr g_context;

ContextPtr NewContext(const std::string& trustFile, std::string* error) {
  ContextPtr context(SSL_CTX_new(TLS_client_method()));
  if (!context) {
    *error = OpenSslErrorText("TLS context not created");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  // With no verify callback, a chain that does not verify makes SSL_connect fail.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  // A peer that closes without close_notify reads as a close: the HTTP
  // layer still notices a body shorter than its length.
  SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Failing to load the system authorities is not fatal. Its queued error is dropped so it is not
  // reported as the cause of a later failure.
  if (SSL_CTX_set_default_verify_paths(context.get()) != 1) ERR_clear_error();
  if (!trustFile.empty() &&
      SSL_CTX_load_verify_locations(context.get(), trustFile.c_str(), nullptr) != 1) {
    *error = OpenSslErrorText("trust file not loaded");
    return nullptr;
  }
  return context;
}

// A new connection object of the shared context; null with `*error` set.
SSL* NewConnection(std::string* error) {
  std::lock_guard<std::mutex> lock(g_contextMutex);
  // When building the context fails, g_context stays null, so the next connection tries again.
  if (!g_context) g_context = NewContext(g_trustFile, error);
  if (!g_context) return nullptr;
  SSL* ssl = SSL_new(g_context.get());
  if (ssl == nullptr) *error = OpenSslErrorText("TLS connection not created");
  return ssl;
}

bool IsAddressLiteral(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

struct TransferStream::Tls {
  ~Tls() { SSL_free(ssl); }
  SSL* ssl = nullptr;
};

std::unique_ptr<TransferStream> TransferStream::Open(int fd, bool secure, const std::string& host,
                                                     std::string* error) {
  if (!secure) return std::unique_ptr<TransferStream>(new TransferStream(fd, nullptr));
  auto tls = std::make_unique<Tls>();
  tls->ssl = NewConnection(error);
  if (tls->ssl == nullptr) {
    ::close(fd);
    return nullptr;
  }
  SSL* ssl = tls->ssl;
  bool named = SSL_set_fd(ssl, fd) == 1;
  // Server name indication carries only host names. An address literal is matched against the
  // certificate's IP entries instead.
  if (IsAddressLiteral(host)) {
    named = named && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  } else {
    named = named && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
            SSL_set1_host(ssl, host.c_str()) == 1;
  }
  // Open owns fd, so every failure path closes it. The Tls holder frees the SSL object on return.
  if (!named) {
    *error = OpenSslErrorText("TLS server name not set");
    ::close(fd);
    return nullptr;
  }
  // errno is cleared so that a nonzero value after a failed handshake comes from this handshake's
  // socket calls.
  errno = 0;
  if (SSL_connect(ssl) != 1) {
    long verify = SSL_get_verify_result(ssl);
    // A chain or name mismatch is reported with its verification reason rather than the generic
    // error queue.
    if (verify != X509_V_OK) {
      ERR_clear_error();
      *error = std::string("certificate not accepted: ") +
               X509_verify_cert_error_string(verify);
    } else {
      *error = "TLS handshake failed: " +
               OpenSslErrorText(errno != 0 ? ErrnoText(errno) : "connection closed");
    }
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TransferStream>(new TransferStream(fd, std::move(tls)));
}

TransferStream::TransferStream(int fd, std::unique_ptr<Tls> tls) : fd_(fd), tls_(std::move(tls)) {}

TransferStream::~TransferStream() {
  if (tls_) {
    // Best effort: the transfer is over whatever the peer answers.
    SSL_shutdown(tls_->ssl);
    ERR_clear_error();
    // The SSL object is freed before the descriptor is closed, so it never refers to a closed
    // descriptor.
    tls_.reset();
  }
  ::close(fd_);
}

bool TransferStream::SendAll(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    if (tls_) {
      size_t written = 0;
      errno = 0;
      if (SSL_write_ex(tls_->ssl, bytes, count, &written) != 1) {
        lastError_ = OpenSslErrorText(errno != 0 ? ErrnoText(errno) : "connection closed");
        return false;
      }
      bytes += written;
      count -= written;
      continue;
    }
    // MSG_NOSIGNAL: a closed peer must not raise SIGPIPE.
    ssize_t sent = ::send(fd_, bytes, count, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // A send that returns 0 or fails, including a send timeout, ends the whole transfer.
    if (sent <= 0) {
      lastError_ = ErrnoText(errno);
      return false;
    }
    bytes += sent;
    count -= static_cast<size_t>(sent);
  }
  return true;
}

int32_t TransferStream::Receive(char* buffer, size_t size) {
  if (tls_) {
    size_t read = 0;
    errno = 0;
    if (SSL_read_ex(tls_->ssl, buffer, size, &read) == 1) return static_cast<int32_t>(read);
    int reason = SSL_get_error(tls_->ssl, 0);
    // The peer sent close_notify: an orderly close, reported as 0.
    if (reason == SSL_ERROR_ZERO_RETURN) {
      ERR_clear_error();
      return 0;
    }
    int error = errno;
    lastError_ = OpenSslErrorText(error != 0 ? ErrnoText(error) : "connection closed");
    // A system-call failure with errno 0 is taken as the peer closing, like a plain recv returning
    // 0.
    if (error == 0 && reason == SSL_ERROR_SYSCALL) return 0;
    // errno is restored because building the error text may change it, and callers rely on it.
    errno = error;
    return -1;
  }
  for (;;) {
    ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) lastError_ = ErrnoText(errno);
    return static_cast<int32_t>(n);
  }
}

void SetTlsTrustFileForTesting(const std::string& pemPath) {
  std::lock_guard<std::mutex> lock(g_contextMutex);
  g_trustFile = pemPath;
  // SSL objects already made keep the old context. Only later connections use the new trust file.
  g_context.reset();
}

}  // namespace KovoCloud
