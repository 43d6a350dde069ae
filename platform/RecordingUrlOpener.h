#pragma once

#include <string>
#include <vector>

#include "platform/UrlOpener.h"

namespace kovo {

// The headless opener: keeps every address it was asked to open (after
// the check) and opens nothing. Main thread only.
class RecordingUrlOpener : public UrlOpener {
 public:
  const std::vector<std::string>& opened() const { return opened_; }
  void setAnswer(bool answer) { answer_ = answer; }

 protected:
  bool open(const std::string& url) override {
    opened_.push_back(url);
    return answer_;
  }

 private:
  std::vector<std::string> opened_;
  bool answer_ = true;
};

}  // namespace kovo
