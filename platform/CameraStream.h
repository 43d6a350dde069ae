#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Image.h"
#include "platform/WeakObserverList.h"

namespace kovo {

class CameraStream;

// Told of a stream's frames and of its end, on the main loop. Held weakly.
class CameraStreamObserver {
 public:
  virtual ~CameraStreamObserver() = default;
  // A new frame; frames the main loop had no time for are skipped, so this
  // is always the newest one.
  virtual void cameraStreamDidOutputFrame(CameraStream& stream,
                                          const std::shared_ptr<const Image>& frame) = 0;
  // The device stopped by itself: it failed (busy, refused, unplugged) or
  // its source ran out. Not called after `stop`. The default does nothing.
  virtual void cameraStreamDidEnd(CameraStream& stream, bool failed);
};

// The backend's end of a stream: its threads hand in frames and the end
// from wherever they run. Shared between the backend and the stream, so a
// backend never keeps the stream itself alive. Safe from any thread.
class CameraFeed {
 public:
  // Passes a frame to the main loop, replacing one not yet delivered. False
  // once the stream is stopped or ended: the backend should let go of the
  // device.
  bool pushFrame(std::shared_ptr<const Image> frame);
  // The device stopped by itself; the observers hear it once, on the main
  // loop, unless the stream was stopped first.
  void pushEnd(bool failed);
  bool isStopped() const;

 private:
  friend class CameraStream;
  void post();

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::weak_ptr<CameraStream> stream_;
  std::shared_ptr<const Image> pending_;  // newest frame not yet delivered
  bool posted_ = false;                   // a delivery is queued on the main loop
  bool stopped_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

// A camera's live picture while it runs, as a capture session gives it:
// the newest frame reaches the observers on the main loop and stays as the
// current frame. Made by a Camera's backend (Camera::openStream); the
// device is let go when the stream is stopped or its last holder drops it.
// Members belong to the main thread, except `stop` and `isRunning`.
class CameraStream : public std::enable_shared_from_this<CameraStream> {
 public:
  // Runs once, on the thread that stops the stream (or drops its last
  // holder), and must not wait: it asks the backend to let go of the
  // device on a thread of the backend's own.
  using StopSource = std::function<void()>;
  // What the frames show: a camera's view of the scene, or a picture given
  // in place of a camera (a configured source: an image file, a test
  // pattern), which screens show whole rather than filling a view with it.
  enum class Kind { kCameraView, kStandIn };

  static std::shared_ptr<CameraStream> create(std::shared_ptr<CameraFeed> feed,
                                              StopSource stopSource,
                                              Kind kind = Kind::kCameraView);
  ~CameraStream();
  CameraStream(const CameraStream&) = delete;
  CameraStream& operator=(const CameraStream&) = delete;

  void addObserver(const std::weak_ptr<CameraStreamObserver>& observer) { observers_.add(observer); }
  void removeObserver(const CameraStreamObserver* observer) { observers_.remove(observer); }

  Kind kind() const { return kind_; }
  // The newest frame delivered; null before the first.
  const std::shared_ptr<const Image>& currentFrame() const { return current_; }
  // Frames delivered so far.
  uint64_t frameCount() const { return frames_; }
  // Neither stopped nor ended.
  bool isRunning() const;
  // True when the device ended by itself with a failure.
  bool didFail() const { return failed_; }

  // Lets go of the device. No frame and no end reach the observers after
  // this, and a frame waiting for the main loop is dropped. The current
  // frame stays. Idempotent; also safe from another thread (a holder's last
  // reference may go there).
  void stop();

 private:
  friend class CameraFeed;
  CameraStream(std::shared_ptr<CameraFeed> feed, StopSource stopSource, Kind kind);
  // On the main loop: hands the waiting frame, or the end, to the observers.
  void deliver();
  // Runs the stop of the source, once, whoever gets there first.
  void letGoOfSource();

  const std::shared_ptr<CameraFeed> feed_;
  const Kind kind_;
  StopSource stopSource_;  // protected by the feed's lock: a holder may stop from any thread
  WeakObserverList<CameraStreamObserver> observers_;
  std::shared_ptr<const Image> current_;
  uint64_t frames_ = 0;
  bool failed_ = false;
  bool endTold_ = false;
};

}  // namespace kovo
