/*
 * Carries frames from a backend's threads to the main loop. The backend pushes into a CameraFeed,
 * which keeps only the newest pending frame and queues at most one delivery at a time. On the main
 * loop, the CameraStream takes that frame or the end and tells its observers. Feed and stream
 * guard all of this with the feed's mutex. The stop callback is taken under that mutex and run
 * outside it, at most once, by whichever of stop or the end reaches it first.
 */
#include "platform/CameraStream.h"

#include <utility>

#include "platform/DispatchQueue.h"

namespace kovo {

void CameraStreamObserver::cameraStreamDidEnd(CameraStream&, bool) {}

bool CameraFeed::pushFrame(std::shared_ptr<const Image> frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_ || ended_) return false;
    pending_ = std::move(frame);
    // A delivery is already queued and will take this newer frame. Example: frames 1, 2 and 3
    // pushed before the loop runs give one delivery, of frame 3.
    if (posted_) return true;
    posted_ = true;
  }
  post();
  return true;
}

void CameraFeed::pushEnd(bool failed) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_ || ended_) return;
    ended_ = true;
    failed_ = failed;
    // An undelivered frame is dropped, so the delivery that carries the end carries no frame.
    pending_.reset();
    if (posted_) return;
    posted_ = true;
  }
  post();
}

bool CameraFeed::isStopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_ || ended_;
}

void CameraFeed::post() {
  // Before create links the stream, stream_ is empty and the queued task does nothing; posted_
  // stays true, so create posts again.
  std::weak_ptr<CameraStream> stream;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stream = stream_;
  }
  DispatchQueue::main().async([stream] {
    // The task holds the stream only weakly, so a stream already destroyed is skipped and not kept
    // alive.
    if (auto live = stream.lock()) live->deliver();
  });
}

std::shared_ptr<CameraStream> CameraStream::create(std::shared_ptr<CameraFeed> feed,
                                                   StopSource stopSource, Kind kind) {
  std::shared_ptr<CameraStream> stream(new CameraStream(feed, std::move(stopSource), kind));
  bool waiting;
  {
    std::lock_guard<std::mutex> lock(feed->mutex_);
    feed->stream_ = stream;
    waiting = feed->posted_;
  }
  // The backend may have handed in a frame or its end before the stream
  // was there to take it.
  if (waiting) feed->post();
  return stream;
}

CameraStream::CameraStream(std::shared_ptr<CameraFeed> feed, StopSource stopSource, Kind kind)
    : feed_(std::move(feed)), kind_(kind), stopSource_(std::move(stopSource)) {}

CameraStream::~CameraStream() { stop(); }

bool CameraStream::isRunning() const { return !feed_->isStopped(); }

void CameraStream::stop() {
  std::shared_ptr<const Image> dropped;
  StopSource stopSource;
  {
    std::lock_guard<std::mutex> lock(feed_->mutex_);
    feed_->stopped_ = true;
    dropped = std::move(feed_->pending_);
    stopSource = std::exchange(stopSource_, nullptr);
  }
  // The waiting frame is freed here, outside the lock.
  dropped.reset();
  if (stopSource) stopSource();
}

void CameraStream::letGoOfSource() {
  StopSource stopSource;
  {
    std::lock_guard<std::mutex> lock(feed_->mutex_);
    stopSource = std::exchange(stopSource_, nullptr);
  }
  if (stopSource) stopSource();
}

void CameraStream::deliver() {
  std::shared_ptr<const Image> frame;
  bool ended = false;
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(feed_->mutex_);
    feed_->posted_ = false;
    // A stop after the task was queued wins; the pending frame is dropped and nothing is told.
    if (feed_->stopped_) {
      feed_->pending_.reset();
      return;
    }
    frame = std::move(feed_->pending_);
    ended = feed_->ended_;
    failed = feed_->failed_;
  }
  // Keeps the stream alive while observers run, in case one drops the last other reference.
  std::shared_ptr<CameraStream> keep = shared_from_this();
  if (frame) {
    current_ = frame;
    ++frames_;
    for (const auto& observer : observers_.snapshot()) {
      // An observer may have stopped the stream while being told.
      if (!isRunning()) break;
      observer->cameraStreamDidOutputFrame(*this, frame);
    }
  }
  // endTold_ makes the end reach observers once even if more deliveries run.
  if (ended && !endTold_) {
    endTold_ = true;
    failed_ = failed;
    // The device is gone; the backend still lets go of what it holds.
    letGoOfSource();
    for (const auto& observer : observers_.snapshot()) observer->cameraStreamDidEnd(*this, failed);
  }
}

}  // namespace kovo
