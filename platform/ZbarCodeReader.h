#pragma once

#include <vector>

#include "platform/CodeReader.h"

namespace kovo {

// Reads QR, EAN-13, EAN-8 and Code 128 codes with zbar. The region is cut
// out of the picture before zbar sees it; transparent pixels read as white.
// Safe from any thread (each read uses its own zbar scanner).
class ZbarCodeReader : public CodeReader {
 public:
  std::vector<ScannedCode> read(const Image& picture, const NormalizedRect& region,
                                const std::vector<CodeType>& types) override;
};

}  // namespace kovo
