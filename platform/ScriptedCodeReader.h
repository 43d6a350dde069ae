#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/CodeReader.h"

namespace kovo {

// A reader that tests drive: each picture read "holds" the next list of
// codes queued with `queuePicture` (none when nothing is queued), whatever
// its pixels. The region and types filter them as a real reader would: a
// code is found when the centre of its bounds lies in the region. Safe from
// any thread.
class ScriptedCodeReader : public CodeReader {
 public:
  void queuePicture(std::vector<ScannedCode> codes);
  int reads() const;

  std::vector<ScannedCode> read(const Image& picture, const NormalizedRect& region,
                                const std::vector<CodeType>& types) override;

 private:
  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::deque<std::vector<ScannedCode>> pictures_;
  int reads_ = 0;
};

}  // namespace kovo
