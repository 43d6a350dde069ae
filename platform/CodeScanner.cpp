#include "platform/CodeScanner.h"

#include "platform/Log.h"

namespace kovo {

void CodeScannerDelegate::codeScannerCameraDidEnd(CodeScanner&) {}

std::shared_ptr<CodeScanner> CodeScanner::create() {
  return std::shared_ptr<CodeScanner>(new CodeScanner);
}

CodeScanner::CodeScanner()
    : reader_(CodeReader::shared()), camera_(Camera::shared()), readQueue_("kovo.codescanner") {}

std::vector<CodeType> CodeScanner::availableCodeTypes() {
  return {CodeType::kQR, CodeType::kEAN13, CodeType::kEAN8, CodeType::kCode128};
}

void CodeScanner::setDelegate(std::weak_ptr<CodeScannerDelegate> delegate, DispatchQueue queue) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(delegate);
  delegateQueue_ = std::move(queue);
}

void CodeScanner::setCodeTypes(std::vector<CodeType> types) {
  std::lock_guard<std::mutex> lock(mutex_);
  types_ = std::move(types);
}

std::vector<CodeType> CodeScanner::codeTypes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return types_;
}

void CodeScanner::setRectOfInterest(NormalizedRect rect) {
  std::lock_guard<std::mutex> lock(mutex_);
  rectOfInterest_ = rect;
}

NormalizedRect CodeScanner::rectOfInterest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rectOfInterest_;
}

NormalizedRect CodeScanner::uprightRegion(const NormalizedRect& r) {
  // The sensor's top left is the upright picture's top right: its x axis
  // runs down the picture and its y axis runs leftwards across it.
  return {1.0 - (r.y + r.height), r.x, r.height, r.width};
}

bool CodeScanner::startRunning() {
  if (!camera_->isDeviceAvailable(Camera::Device::kRear)) {
    KV_LOG("No camera to scan codes with");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return true;
    running_ = true;
    ++run_;
  }
  requestPicture();
  return true;
}

void CodeScanner::stopRunning() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return;
  running_ = false;
  ++run_;
}

bool CodeScanner::isRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

void CodeScanner::scanImage(const Image& picture) {
  uint64_t run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    run = run_;
  }
  read(run, picture, false);
}

void CodeScanner::requestPicture() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // One request at a time: a restart reuses the one still out.
    if (!running_ || waitingForCamera_) return;
    waitingForCamera_ = true;
  }
  std::weak_ptr<CodeScanner> weak = weak_from_this();
  camera_->capturePicture(Camera::Device::kRear, [weak](std::optional<Image> picture) {
    if (auto self = weak.lock()) self->onPicture(std::move(picture));
  });
}

void CodeScanner::onPicture(std::optional<Image> picture) {
  uint64_t run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waitingForCamera_ = false;
    if (!running_) return;
    run = run_;
    if (!picture) {
      running_ = false;
      ++run_;
    }
  }
  if (!picture) {
    tellCameraEnded();
    return;
  }
  read(run, std::move(*picture), true);
}

void CodeScanner::read(uint64_t run, Image picture, bool fromCamera) {
  std::weak_ptr<CodeScanner> weak = weak_from_this();
  readQueue_.async([weak, run, picture = std::move(picture), fromCamera] {
    auto self = weak.lock();
    if (!self) return;
    std::vector<CodeType> types;
    NormalizedRect region;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (!self->running_ || run != self->run_) return;
      types = self->types_;
      region = uprightRegion(self->rectOfInterest_);
    }
    std::vector<ScannedCode> codes = self->reader_->read(picture, region, types);
    DispatchQueue queue = [&] {
      std::lock_guard<std::mutex> lock(self->mutex_);
      return self->delegateQueue_;
    }();
    queue.async([weak, run, codes = std::move(codes), fromCamera]() mutable {
      if (auto self = weak.lock()) self->deliver(run, std::move(codes), fromCamera);
    });
  });
}

void CodeScanner::deliver(uint64_t run, std::vector<ScannedCode> codes, bool fromCamera) {
  std::shared_ptr<CodeScannerDelegate> delegate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || run != run_) return;
    delegate = delegate_.lock();
  }
  if (!codes.empty() && delegate) delegate->captureOutput(*this, codes);
  if (fromCamera) requestPicture();
}

void CodeScanner::tellCameraEnded() {
  std::shared_ptr<CodeScannerDelegate> delegate;
  DispatchQueue queue = DispatchQueue::main();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate = delegate_.lock();
    queue = delegateQueue_;
  }
  if (!delegate) return;
  std::weak_ptr<CodeScanner> weak = weak_from_this();
  std::weak_ptr<CodeScannerDelegate> weakDelegate = delegate;
  queue.async([weak, weakDelegate] {
    auto self = weak.lock();
    auto delegate = weakDelegate.lock();
    if (self && delegate) delegate->codeScannerCameraDidEnd(*self);
  });
}

}  // namespace kovo
