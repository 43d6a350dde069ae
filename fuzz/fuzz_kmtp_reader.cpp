// Arbitrary bytes, cut into arbitrary reads, through the protocol client's
// receive path: the receive ring, the frame reader and the dispatcher with
// every packet decoder (CONNACK, PUBLISH, PUBACK, QUERYACK, DISCONNECT), as
// a connection that is not logged in sees them. The same bytes also go to
// the navigation reply parser.
//
// Run: scripts/fuzz fuzz_kmtp_reader 600   (seeds in corpus/, finds in build/fuzz-corpus/)
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/transport/CKvSocket.h"
#include "core/transport/NaviHttp.h"
#include "core/transport/SocketHandler.h"
#include "fuzz/FuzzSupport.h"

using namespace KovoCloud;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Silence();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto handler = std::make_shared<SocketHandler>();
  CKvSocket client(handler, nullptr);
  // The first byte chooses the read size, so frames split anywhere.
  size_t step = 1 + data[0] % 64;
  for (size_t at = 1; at < size; at += step) {
    size_t n = size - at < step ? size - at : step;
    client.OnRawData(data + at, n);
  }
  CNaviResponse response(std::string(reinterpret_cast<const char*>(data), size));
  (void)response.GetXml();
  return 0;
}
