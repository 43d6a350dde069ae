#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/transport/KmtpReader.h"

namespace KovoCloud {

// The receive ring of a TCP connection: a fixed-capacity byte ring that the
// protocol client fills and the frame reader empties, plus the one packet
// whose body is still arriving (the pending slot). Work thread only.
class CircularBuffer {
 public:
  explicit CircularBuffer(size_t capacity);

  // All or nothing: false (logged "!!!overflow occurs.") when the bytes do
  // not fit the free space.
  bool Write(const void* bytes, size_t count);
  // Takes `count` bytes from the front into `dest` (skips them when null).
  // With fewer held, takes them all, sets `count` to that and returns false.
  bool Read(void* dest, size_t& count);

  size_t GetLength() const { return used_; }
  size_t GetCapacity() const { return capacity_; }
  size_t GetFreeSpace() const { return capacity_ - used_; }
  size_t GetReadPosition() const { return readPos_; }
  size_t GetWritePosition() const { return writePos_; }
  // Puts back values read earlier so the bytes taken since are read again.
  void RestoreState(size_t used, size_t readPosition, size_t writePosition);
  // Empties the ring and drops the pending packet.
  void Clear();

  // The packet whose body is still arriving; owned by the ring.
  std::unique_ptr<ReceivedPackage> pending;

 private:
  std::vector<uint8_t> storage_;
  size_t capacity_;
  size_t used_ = 0;
  size_t readPos_ = 0;
  size_t writePos_ = 0;
};

}  // namespace KovoCloud
