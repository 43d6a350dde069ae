// The voice converter over hostile bytes: AMR, 3GP and CAF readers. The
// first byte picks the encoder's layout; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KovoIMLib/Utilities/KVAMRDataConverter.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Paths.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Silence();
  kovo::Paths::setHomeForTesting(fuzz::ScratchFolder("amr"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const KVAMRDataConverter& converter = KVAMRDataConverter::sharedAMRDataConverter();
  std::vector<uint8_t> stream(data + 1, data + size);
  (void)converter.dcodeAMRToWAVE(stream);
  (void)KVAMRDataConverter::amrFrom3gp(stream);
  (void)KVAMRDataConverter::cafAudioOffset(stream);
  // Encoding costs far more a byte; keep its inputs small.
  if (stream.size() <= 4096) {
    int channels = (data[0] & 1) ? 2 : 1;
    int bits = (data[0] & 2) ? 8 : 16;
    (void)converter.ecodeWAVEToAMR(stream, channels, bits);
  }
  return 0;
}
