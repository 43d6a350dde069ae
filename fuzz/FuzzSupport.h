#pragma once

// Helpers the fuzz targets share: silence, scratch folders, a cursor over
// the input, and a loopback HTTP server whose replies the input decides.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace fuzz {

// Sends the core's and the app-facing layers' log lines nowhere: a target
// writes no log.
void Silence();

// A new private folder under /tmp named after `name`; it lives as long as
// the process (the fuzzer runs until stopped).
std::string ScratchFolder(const char* name);
// The same in memory (/dev/shm) when the machine offers it, for a target
// that stores much and removes the folder itself once done with it.
std::string MemoryScratchFolder(const char* name);

// Reads an input front to back; past the end every read gives 0 or empty.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // The bytes up to the next NUL (taken, not returned), or up to the end.
  std::string Text();
  // `count` bytes, or what is left.
  std::string Bytes(size_t count);
  std::string Rest();
  // A length in two bytes, low first, then that many bytes (or what is left).
  std::string LengthPrefixed();
  bool Empty() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// An HTTP server on 127.0.0.1 that answers every request with the bytes
// the reply function gives for its request line ("POST /gtk HTTP/1.1"),
// then closes the connection. One connection at a time, on its own thread,
// for the life of the process. The reply function runs on that thread.
class RawHttpServer {
 public:
  using ReplyFunction = std::function<std::string(const std::string& requestLine)>;

  // Binds and starts serving; aborts the fuzz run when it cannot.
  explicit RawHttpServer(ReplyFunction reply);
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  // "http://127.0.0.1:PORT".
  std::string BaseUrl() const;
  uint16_t Port() const { return port_; }

  // A whole reply: status 200, the content type and the body with its length.
  static std::string Reply(std::string_view contentType, std::string_view body);

 private:
  void Serve(int fd);

  ReplyFunction reply_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace fuzz
