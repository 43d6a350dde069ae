#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The byte stream of one file transfer: a connected blocking TCP socket,
// plain or wrapped in TLS. The TLS form verifies the server's certificate
// chain against the system's trusted authorities and the certificate's
// names against the host of the URL; a transfer never falls back to plain
// text. Used by one transfer thread at a time.

namespace KovoCloud {

class TransferStream {
 public:
  // Takes ownership of `fd` (closed on failure too). For `secure` streams
  // runs the TLS handshake with `host` as server name and as the name the
  // certificate must carry; null with `*error` set when it fails.
  static std::unique_ptr<TransferStream> Open(int fd, bool secure, const std::string& host,
                                              std::string* error);
  ~TransferStream();
  TransferStream(const TransferStream&) = delete;
  TransferStream& operator=(const TransferStream&) = delete;

  // Sends all of `bytes`; false when the peer is gone or a send times out.
  bool SendAll(const uint8_t* bytes, size_t count);
  // One receive: the byte count, 0 when the peer closed, -1 on an error
  // (errno kept for plain streams; `LastError` tells either kind).
  int32_t Receive(char* buffer, size_t size);
  std::string LastError() const { return lastError_; }

 private:
  struct Tls;
  TransferStream(int fd, std::unique_ptr<Tls> tls);

  int fd_;
  std::unique_ptr<Tls> tls_;
  std::string lastError_;
};

// Test seam: a PEM file of authorities trusted in addition to the system's
// (empty restores the system's alone). Takes effect for later transfers.
void SetTlsTrustFileForTesting(const std::string& pemPath);

}  // namespace KovoCloud
