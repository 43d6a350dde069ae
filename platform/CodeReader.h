#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Image.h"
#include "platform/ScannedCode.h"

namespace kovo {

// Reads codes from pictures: zbar (ZbarCodeReader) in every build, a
// scripted reader in tests. Implementations are safe from any thread and
// owned by std::shared_ptr.
class CodeReader {
 public:
  virtual ~CodeReader() = default;

  // The process's reader: a ZbarCodeReader until a test installs another;
  // null returns to the default.
  static std::shared_ptr<CodeReader> shared();
  static void setShared(std::shared_ptr<CodeReader> reader);

  // The codes of `types` that lie within `region` of the upright picture,
  // in the order found. Only the region is looked at, so a code that it
  // cuts is not read. Codes whose content is not valid UTF-8 text are left
  // out.
  virtual std::vector<ScannedCode> read(const Image& picture, const NormalizedRect& region,
                                        const std::vector<CodeType>& types) = 0;

  // The same for a JPEG or PNG file; nothing when it cannot be decoded.
  std::vector<ScannedCode> readFile(const std::string& path, const NormalizedRect& region,
                                    const std::vector<CodeType>& types);
};

}  // namespace kovo
