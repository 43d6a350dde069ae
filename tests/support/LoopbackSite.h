#pragma once

#include <memory>
#include <string>

namespace KovoTest {

// A web site on 127.0.0.1 with its own ephemeral port (so two sites are two
// origins), serving fixed pages by path as "text/html; charset=utf-8" on a
// thread of its own until it is destroyed. For the web engine's tests.
// Pages may be added while it serves.
class LoopbackSite {
 public:
  LoopbackSite();
  ~LoopbackSite();
  LoopbackSite(const LoopbackSite&) = delete;
  LoopbackSite& operator=(const LoopbackSite&) = delete;

  // Serves `body` at `path` with the given content type.
  void page(const std::string& path, const std::string& body,
            const std::string& contentType = "text/html; charset=utf-8");
  // "http://127.0.0.1:PORT".
  std::string origin() const;
  std::string url(const std::string& path) const { return origin() + path; }
  // False when the socket could not be bound.
  bool ok() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace KovoTest
