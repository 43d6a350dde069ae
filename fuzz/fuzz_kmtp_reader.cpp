// Arbitrary bytes, cut into arbitrary reads, through the receive ring, the
// frame reader and the body decoders of every packet the client receives.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/transport/CircularBuffer.h"
#include "core/transport/CoreLog.h"
#include "core/transport/KmtpReader.h"
#include "core/transport/NaviHttp.h"

using namespace KovoCloud;

namespace {

void DecodeBody(const ReceivedPackage& p) {
  KmtpReader r(p.Body(), p.remainingLength);
  switch (p.type) {
    case 2:  // CONNACK
      if (r.ReadUint16() == 0) (void)r.GetUtf8String();
      break;
    case 3:  // PUBLISH
      r.Skip(8);
      r.ReadUint32();
      (void)r.GetUtf8String();
      (void)r.GetUtf8String();
      r.ReadUint16();
      if (!r.failed()) (void)r.Take(r.Remaining());
      break;
    case 4:  // PUBACK
      r.ReadUint16(), r.ReadUint32(), r.ReadUint16(), r.ReadUint16();
      break;
    case 6:  // QUERYACK
      r.ReadUint16(), r.ReadUint32(), r.ReadUint16();
      if (!r.failed()) (void)r.Take(r.Remaining());
      break;
    default:
      r.ReadUint16();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    SetLogSinkForTesting([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  // The first byte chooses the read size, so frames split anywhere.
  size_t step = 1 + data[0] % 64;
  CircularBuffer ring(256);
  for (size_t at = 1; at < size; at += step) {
    size_t n = size - at < step ? size - at : step;
    if (n > ring.GetFreeSpace()) ring.Clear();
    ring.Write(data + at, n);
    uint16_t id = 0;
    std::unique_ptr<ReceivedPackage> p;
    while (ReadKmtpPackage(ring, p, id)) {
      p->Descramble();
      DecodeBody(*p);
    }
  }
  // The navigation reply parser takes the same bytes as text.
  CNaviResponse response(std::string(reinterpret_cast<const char*>(data), size));
  (void)response.GetXml();
  return 0;
}
