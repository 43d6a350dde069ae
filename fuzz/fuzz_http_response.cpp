// Arbitrary download responses, cut into arbitrary pieces and joined to an
// arbitrary cached start, through the response parser and the download's
// reporting; and the URL readers of the transfers over the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/transport/CHttpResponse.h"
#include "core/transport/FileTransfer.h"
#include "fuzz/FuzzSupport.h"

using namespace KovoCloud;

namespace {

class QuietCallback : public IUpdownCallback {
 public:
  void OnProgress(int32_t percent) override {
    if (percent < 0 || percent > 100) __builtin_trap();
  }
  void Error(int32_t, const char* text) override {
    if (text == nullptr || ++results > 1) __builtin_trap();
  }
  void OnDownloadData(int64_t length, const unsigned char* data) override {
    // Every byte of the delivered body must be readable.
    volatile unsigned char sum = 0;
    for (int64_t i = 0; i < length; ++i) sum = sum + data[i];
  }
  int results = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Silence();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: length of the cached start; second: the piece size.
  size_t cachedLength = std::min<size_t>(data[0], size - 2);
  size_t piece = static_cast<size_t>(data[1] % 64) + 1;
  std::vector<uint8_t> cached(data + 2, data + 2 + cachedLength);
  const uint8_t* reply = data + 2 + cachedLength;
  size_t replySize = size - 2 - cachedLength;

  CHttpResponse response(cached);
  QuietCallback callback;
  for (size_t at = 0; at < replySize; at += piece) {
    size_t count = std::min(piece, replySize - at);
    if (ReceiveDownloadPiece(response, reply + at, count, &callback) == DownloadStep::kDone) break;
  }
  if (response.GetBody() != nullptr && response.GetReceived() > response.GetTotalLength()) {
    __builtin_trap();
  }

  std::string url(reinterpret_cast<const char*>(data), size);
  (void)ParseKeyFromUrl(url);
  (void)ParseDownloadUrl(url);
  return 0;
}
