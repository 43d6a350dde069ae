/*
 * Pops one scripted list of codes per read and keeps the codes whose centre lies in the region and
 * whose type was asked for.
 */
#include "platform/ScriptedCodeReader.h"

#include <algorithm>

namespace kovo {

void ScriptedCodeReader::queuePicture(std::vector<ScannedCode> codes) {
  std::lock_guard<std::mutex> lock(mutex_);
  pictures_.push_back(std::move(codes));
}

int ScriptedCodeReader::reads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_;
}

std::vector<ScannedCode> ScriptedCodeReader::read(const Image&, const NormalizedRect& region,
                                                  const std::vector<CodeType>& types) {
  std::vector<ScannedCode> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every call counts, and a read with nothing queued finds nothing.
    ++reads_;
    if (pictures_.empty()) return {};
    held = std::move(pictures_.front());
    pictures_.pop_front();
  }
  std::vector<ScannedCode> found;
  for (ScannedCode& code : held) {
    const NormalizedRect& b = code.bounds;
    // Bounds at x 0.1 and y 0.1, 0.2 wide and high, have their centre at (0.2, 0.2); points on the
    // region's edges count as inside. The queued list is consumed even when every code is filtered
    // out.
    if (!region.contains(b.x + b.width / 2, b.y + b.height / 2)) continue;
    if (std::find(types.begin(), types.end(), code.type) == types.end()) continue;
    found.push_back(std::move(code));
  }
  return found;
}

}  // namespace kovo
