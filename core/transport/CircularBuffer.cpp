/*
 * Implements the receive ring: Write puts bytes at writePos_ and Read takes them from readPos_,
 * each wrapping its position modulo the capacity. used_ counts the bytes held, which tells a full
 * ring from an empty one when both positions meet.
 */
#include "core/transport/CircularBuffer.h"

#include <cstring>

#include "core/transport/CoreLog.h"

namespace KovoCloud {

CircularBuffer::CircularBuffer(size_t capacity) : storage_(capacity), capacity_(capacity) {}

bool CircularBuffer::Write(const void* bytes, size_t count) {
  if (used_ + count > capacity_) {
    KV_TLOG("!!!overflow occurs.\n");
    return false;
  }
  if (count == 0) return true;
  used_ += count;
  const auto* src = static_cast<const uint8_t*>(bytes);
  // A copy that passes the end is split in two; e.g. capacity 8, writePos_ 6, count 5: two bytes
  // go to 6..7, three to 0..2, and writePos_ becomes 3.
  size_t first = capacity_ - writePos_;
  if (first > count) first = count;
  std::memcpy(storage_.data() + writePos_, src, first);
  if (count > first) std::memcpy(storage_.data(), src + first, count - first);
  writePos_ = (writePos_ + count) % capacity_;
  return true;
}

bool CircularBuffer::Read(void* dest, size_t& count) {
  if (count == 0) return true;
  bool whole = true;
  if (used_ < count) {
    count = used_;
    whole = false;
  }
  if (count > 0) {
    size_t first = capacity_ - readPos_;
    if (first > count) first = count;
    if (dest != nullptr) {
      auto* out = static_cast<uint8_t*>(dest);
      std::memcpy(out, storage_.data() + readPos_, first);
      if (count > first) std::memcpy(out + first, storage_.data(), count - first);
    }
    readPos_ = (readPos_ + count) % capacity_;
    used_ -= count;
  }
  // Once the ring is empty, both positions restart at 0, so the next write is one contiguous copy.
  if (used_ == 0) readPos_ = writePos_ = 0;
  return whole;
}

void CircularBuffer::RestoreState(size_t used, size_t readPosition, size_t writePosition) {
  used_ = used;
  readPos_ = readPosition;
  writePos_ = writePosition;
}

void CircularBuffer::Clear() {
  used_ = readPos_ = writePos_ = 0;
  pending.reset();
}

}  // namespace KovoCloud
