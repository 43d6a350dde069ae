/*
 * Keeps the process-wide CodeReader in a lazily built SharedInstance whose default is a
 * ZbarCodeReader, and reads codes from image files by decoding them and passing the picture to the
 * virtual read.
 */
#include "platform/CodeReader.h"

#include "platform/Log.h"
#include "platform/SharedInstance.h"
#include "platform/ZbarCodeReader.h"

namespace kovo {
namespace {

SharedInstance<CodeReader>& Shared() {
  // Allocated once and never deleted, so the slot outlives static destruction.
  static auto* slot = new SharedInstance<CodeReader>(
      []() -> std::shared_ptr<CodeReader> { return std::make_shared<ZbarCodeReader>(); });
  return *slot;
}

}  // namespace

std::shared_ptr<CodeReader> CodeReader::shared() { return Shared().get(); }

void CodeReader::setShared(std::shared_ptr<CodeReader> reader) { Shared().set(std::move(reader)); }

std::vector<ScannedCode> CodeReader::readFile(const std::string& path, const NormalizedRect& region,
                                              const std::vector<CodeType>& types) {
  std::optional<Image> picture = Image::loadFile(path);
  if (!picture) {
    KV_LOG("No picture could be read from %s", path.c_str());
    return {};
  }
  return read(*picture, region, types);
}

}  // namespace kovo
