/*
 * Holds the process-wide camera slot, an ImageFileCamera by default, and turns a backend's answers
 * into exactly one main-loop call of the caller's completion. capturePicture and
 * pickFromPhotoLibrary wrap `done` in a PendingAnswer that every copy of the returned completion
 * shares. They then either answer none at once when the source is unavailable or hand the wrapper
 * to the backend.
 */
#include "platform/Camera.h"

#include <atomic>

#include "platform/CameraStream.h"
#include "platform/DispatchQueue.h"
#include "platform/ImageFileCamera.h"
#include "platform/SharedInstance.h"

namespace kovo {
namespace {

SharedInstance<Camera>& Shared() {
  static auto* slot = new SharedInstance<Camera>(
      []() -> std::shared_ptr<Camera> { return std::make_shared<ImageFileCamera>(); });
  return *slot;
}

}  // namespace

std::shared_ptr<Camera> Camera::shared() { return Shared().get(); }

void Camera::setShared(std::shared_ptr<Camera> camera) { Shared().set(std::move(camera)); }

std::shared_ptr<CameraStream> Camera::openStream(Device) { return nullptr; }

namespace {

// One request's answer: delivered once on the main loop; none when every
// copy of the request is dropped without an answer.
class PendingAnswer {
 public:
  explicit PendingAnswer(Camera::Completion done) : done_(std::move(done)) {}
  // When the last copy of the wrapping completion is dropped without an answer, this answers none,
  // so `done` still runs.
  ~PendingAnswer() { answer(std::nullopt); }

  void answer(std::optional<Image> picture) {
    // exchange lets only the first answer through, even across threads; later ones and the
    // destructor's do nothing.
    if (answered_.exchange(true)) return;
    // Posting rather than calling keeps `done` on the main loop and after capturePicture returns,
    // even in the unavailable case.
    DispatchQueue::main().async([done = std::move(done_), picture = std::move(picture)]() mutable {
      if (done) done(std::move(picture));
    });
  }

 private:
  Camera::Completion done_;
  std::atomic<bool> answered_{false};
};

}  // namespace

Camera::Completion Camera::onMainLoopOnce(Completion done) {
  auto pending = std::make_shared<PendingAnswer>(std::move(done));
  return [pending](std::optional<Image> picture) { pending->answer(std::move(picture)); };
}

void Camera::capturePicture(Device device, Completion done) {
  Completion answer = onMainLoopOnce(std::move(done));
  if (!isDeviceAvailable(device)) {
    answer(std::nullopt);
    return;
  }
  requestPicture(device, std::move(answer));
}

void Camera::pickFromPhotoLibrary(Completion done) {
  Completion answer = onMainLoopOnce(std::move(done));
  if (!isPhotoLibraryAvailable()) {
    answer(std::nullopt);
    return;
  }
  requestLibraryPicture(std::move(answer));
}

}  // namespace kovo
