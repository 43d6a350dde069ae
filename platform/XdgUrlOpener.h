#pragma once

#include <string>

#include "platform/UrlOpener.h"

namespace kovo {

// The Linux desktop's opener: runs `xdg-open ADDRESS` as a child process
// through an argument vector (never a shell), with standard input from
// /dev/null, and reaps it on a helper thread. A missing program is logged
// once per call and reported as false. Main thread only.
class XdgUrlOpener : public UrlOpener {
 public:
  // `program` is looked up on PATH when it has no "/".
  explicit XdgUrlOpener(std::string program = "xdg-open") : program_(std::move(program)) {}

 protected:
  bool open(const std::string& url) override;

 private:
  std::string program_;
};

}  // namespace kovo
