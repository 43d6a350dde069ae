#include "tests/support/LoopbackSite.h"

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace KovoTest {

struct LoopbackSite::Impl {
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::mutex mutex;
  std::map<std::string, std::pair<std::string, std::string>> pages;  // guarded by mutex
};

LoopbackSite::LoopbackSite() : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  // One request per connection: stopping waits for no idle keep-alive.
  impl.server.set_keep_alive_max_count(1);
  // The handler captures Impl by reference, which holds because impl_ keeps Impl at one heap
  // address and the destructor joins the thread before Impl is freed.
  impl.server.Get(".*", [&impl](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> lock(impl.mutex);
    auto found = impl.pages.find(request.path);
    if (found == impl.pages.end()) {
      response.status = 404;
      return;
    }
    response.set_content(found->second.first, found->second.second);
  });
  impl.port = impl.server.bind_to_any_port("127.0.0.1");
  impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
  // stop() before the accept loop runs would be lost: wait for it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A failed bind leaves port at or below zero, so there is no wait; otherwise this polls every
  // millisecond for up to ten seconds.
  while (impl.port > 0 && !impl.server.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LoopbackSite::~LoopbackSite() {
  impl_->server.stop();
  impl_->thread.join();
}

void LoopbackSite::page(const std::string& path, const std::string& body, const std::string& contentType) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->pages[path] = {body, contentType};
}

std::string LoopbackSite::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

bool LoopbackSite::ok() const { return impl_->port > 0; }

}  // namespace KovoTest
