#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KovoTest {

// A loopback TLS front for a plain HTTP test server: it makes its own test
// authority and a server certificate signed by it for the given names,
// accepts TLS on 127.0.0.1 (ephemeral port), forwards one request per
// connection to the backend port and relays the backend's whole reply
// until it closes. Each connection is served on a thread of its own, with
// time-outs longer than any client's here, so that a slow handshake (a busy
// machine) neither fails nor holds up the next connection. It listens once
// Start() has returned: a connection made from then on waits for it.
// Stops accepting after `lifetime` seconds; stops altogether when
// destroyed, ending the connections still open. Public members belong to
// the test thread.
class TlsTestProxy {
 public:
  struct Names {
    std::vector<std::string> dns;         // subjectAltName DNS entries
    std::vector<std::string> addresses;   // subjectAltName IP entries
  };

  TlsTestProxy(uint16_t backendPort, Names names, int lifetimeSeconds = 300);
  ~TlsTestProxy();
  TlsTestProxy(const TlsTestProxy&) = delete;
  TlsTestProxy& operator=(const TlsTestProxy&) = delete;

  // Makes the keys and certificates, binds and starts serving.
  bool Start();
  void Stop();
  uint16_t port() const { return port_; }
  // Writes the test authority's certificate as PEM; false on failure.
  bool WriteAuthorityPem(const std::string& path) const;
  // Handshakes that completed so far.
  int handshakes() const { return handshakes_.load(); }

 private:
  struct Keys;
  void Run();
  void Serve(int fd);
  // The sockets of connections being served, so that Stop can end them;
  // false once stopping (the caller closes `fd` itself then).
  bool Track(int fd);
  void Untrack(int fd);

  uint16_t backendPort_;
  Names names_;
  int lifetimeSeconds_;
  std::unique_ptr<Keys> keys_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> handshakes_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> open_;              // guarded by mutex_
  std::vector<std::thread> serving_;   // the accepting thread's only
};

}  // namespace KovoTest
