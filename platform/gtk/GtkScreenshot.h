#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace kovo {

// Writes `window` as a PNG at `path`, with `dialogs` (realized windows over
// it, bottom to top) drawn where they are over a dim veil each. False when
// the window is not realized or the file cannot be written.
bool WriteWindowScreenshot(GtkWidget* window, const std::vector<GtkWidget*>& dialogs, const std::string& path);

// Waits for a window to settle before a screenshot: each wait polls
// `settled` on GLib's main context and calls its `ready` once, with true
// when `settled` has held for a moment to paint, or with false when its
// timeout passes first. Waits still pending when this object goes end
// without a call. Main thread only.
class GtkSettleWaits {
 public:
  explicit GtkSettleWaits(std::function<bool()> settled) : settled_(std::move(settled)) {}
  ~GtkSettleWaits();
  GtkSettleWaits(const GtkSettleWaits&) = delete;
  GtkSettleWaits& operator=(const GtkSettleWaits&) = delete;

  void add(std::function<void(bool settled)> ready, std::chrono::milliseconds timeout);

 private:
  struct Wait;

  std::function<bool()> settled_;
  std::vector<unsigned> sources_;  // GLib source ids of the pending waits
};

}  // namespace kovo
