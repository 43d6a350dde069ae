#pragma once

#include <cstdint>

namespace KovoCloud {

// The result interface of every request that waits for the server (a
// PUBLISH, a QUERY, a connect, an environment change).
//
// For each request the transport accepted it calls OnData at most once (only
// for an answer that carries bytes) and then Error exactly once. Error ends
// the request: the callback may delete itself inside it, and the transport
// never touches it afterwards. Code 0 is success; for an acknowledged
// PUBLISH the text is the server time "%ld%03d" (seconds then milliseconds),
// for a QUERY "%ld" (seconds). Other codes are the transport's result codes
// (TransportCodes.h) or the server's 16-bit status.
//
// Calls come on the channel's work thread, except the immediate refusals
// (30001, 30002, 30014 and a channel reused within 3 seconds), which run on
// the caller's thread inside the entry point.
class ICallback {
 public:
  ICallback() = default;
  virtual ~ICallback() = default;

  // The answer bytes, valid only during the call. Returns whether they were
  // taken; the transport does not act on the answer.
  virtual bool OnData(const unsigned char* data, uint64_t length) = 0;
  // The result; see above.
  virtual void Error(int32_t code, const char* text) = 0;
};

}  // namespace KovoCloud
