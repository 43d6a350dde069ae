#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KovoCloud {

class CircularBuffer;

// One received packet as the frame reader delivers it. Once complete, the
// body holds the remaining length plus one zero byte (none for an empty
// body); while it is still arriving it holds what came.
struct ReceivedPackage {
  int32_t type = 0;
  int32_t dup = 0;           // header & 0x08
  int32_t qos = 0;           // header bits 2-1
  int32_t publishFlag = 0;   // never set by the reader
  uint32_t remainingLength = 0;
  uint32_t received = 0;     // body bytes received so far
  std::vector<uint8_t> body;

  const uint8_t* Body() const { return body.empty() ? nullptr : body.data(); }
  // Undoes the body scramble over the remaining length; call once.
  void Descramble();
};

// Cuts whole packets out of the receive ring. Returns true with `out` set
// when a packet is complete. A packet whose body is still arriving waits in
// the ring's pending slot; when it is a PUBACK or QUERYACK whose first two
// body bytes have come, their id is written to `messageId` (otherwise
// `messageId` is left alone). An incomplete header is left in the ring;
// a bad checksum, a remaining length of more than 4 bytes or one above
// Kmtp::kMaxBodyLength empties the ring.
bool ReadKmtpPackage(CircularBuffer& ring, std::unique_ptr<ReceivedPackage>& out,
                     uint16_t& messageId);

// A bounds-checked cursor over a received body. A read past the end fails:
// it returns 0 or no text and sets failed(), so a short body is dropped
// instead of being read past.
class KmtpReader {
 public:
  KmtpReader(const uint8_t* body, size_t length) : start_(body), length_(length) {}

  bool Skip(size_t n);
  // The current position, then advances n; null when fewer remain.
  const uint8_t* Take(size_t n);
  uint16_t ReadUint16();
  uint32_t ReadUint32();
  // u16 length and bytes. No text for length 0 or at the end.
  std::optional<std::string> GetUtf8String();
  size_t Remaining() const { return length_ - cursor_; }
  const uint8_t* Current() const { return start_ + cursor_; }
  bool failed() const { return failed_; }

 private:
  const uint8_t* start_;
  size_t length_;
  size_t cursor_ = 0;
  bool failed_ = false;
};

}  // namespace KovoCloud
