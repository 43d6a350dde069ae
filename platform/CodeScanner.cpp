/*
 * Runs a code-reading capture from the rear camera, either on a live stream or as a chain of
 * single pictures. Every picture goes through read, which does the decoding on readQueue_, and
 * then through deliver, which runs on the delegate's queue. One mutex guards the state shared by
 * these steps. run_ is increased whenever a run starts or ends, and each queued step carries the
 * run it began in, so work left over from a stopped run is dropped. For still pictures, deliver
 * asks for the next one, so only one request is ever out.
 */
#include "platform/CodeScanner.h"

#include "platform/Log.h"

namespace kovo {

void CodeScannerDelegate::codeScannerCameraDidEnd(CodeScanner&) {}

std::shared_ptr<CodeScanner> CodeScanner::create() {
  // The constructor is private and weak_from_this is used throughout, so every scanner must be
  // owned by a shared_ptr made here.
  return std::shared_ptr<CodeScanner>(new CodeScanner);
}

CodeScanner::~CodeScanner() {
  // Only a live stream is stopped; a still-picture request that is still out ends harmlessly
  // because its callback holds only a weak pointer.
  if (stream_) stream_->stop();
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

// Example: r = {x 0.1, y 0.2, w 0.3, h 0.4} gives x = 1 - (0.2 + 0.4) = 0.4, y = 0.1, width 0.4,
// height 0.3.
NormalizedRect CodeScanner::uprightRegion(const NormalizedRect& r) {
  // The sensor's top left is the upright picture's top right: its x axis
  // runs down the picture and its y axis runs leftwards across it.
  return {1.0 - (r.y + r.height), r.x, r.height, r.width};
}

bool CodeScanner::startRunning() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second start keeps the current run and does not open another stream.
    if (running_) return true;
  }
  std::shared_ptr<CameraStream> stream = camera_->openStream(Camera::Device::kRear);
  // A null stream with the device still available means a camera without a live picture, so the
  // scanner falls back to still pictures.
  if (!stream && !camera_->isDeviceAvailable(Camera::Device::kRear)) {
    KV_LOG("No camera to scan codes with");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
    // A new run number makes reads queued by an earlier run fail their run check.
    ++run_;
    stream_ = stream;
    // The first frame is read as soon as it comes.
    framesSinceRead_ = kFramesPerRead - 1;
    readInFlight_ = false;
  }
  if (stream) {
    stream->addObserver(weak_from_this());
    return true;
  }
  // Still-picture mode: the first request is made here, and each later one is made by deliver.
  requestPicture();
  return true;
}

void CodeScanner::stopRunning() {
  std::shared_ptr<CameraStream> stream;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    running_ = false;
    ++run_;
    // The stream is taken out under the lock so that stop is called without holding it.
    stream = std::move(stream_);
  }
  if (stream) stream->stop();
}

bool CodeScanner::isRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

std::shared_ptr<CameraStream> CodeScanner::stream() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stream_;
}

void CodeScanner::scanImage(const Image& picture) {
  uint64_t run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    run = run_;
  }
  // Source kElsewhere leaves readInFlight_ alone and asks for no next picture.
  read(run, std::make_shared<const Image>(picture), Source::kElsewhere);
}

void CodeScanner::cameraStreamDidOutputFrame(CameraStream& stream,
                                             const std::shared_ptr<const Image>& frame) {
  uint64_t run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Frames from a stream other than this run's are ignored.
    if (!running_ || &stream != stream_.get()) return;
    ++framesSinceRead_;
    // The counter keeps rising while a read is under way. With kFramesPerRead 3, frames 1 and 2
    // after a read begins are skipped. Once that read is delivered, the next frame is read if at
    // least three frames have come.
    if (readInFlight_ || framesSinceRead_ < kFramesPerRead) return;
    readInFlight_ = true;
    framesSinceRead_ = 0;
    run = run_;
  }
  read(run, frame, Source::kStreamFrame);
}

void CodeScanner::cameraStreamDidEnd(CameraStream& stream, bool failed) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The end of a stale stream does not stop the current run.
    if (!running_ || &stream != stream_.get()) return;
    running_ = false;
    ++run_;
    stream_.reset();
  }
  KV_LOG("The camera stopped%s; no more codes are read", failed ? " with a failure" : "");
  tellCameraEnded();
}

void CodeScanner::requestPicture() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // One request at a time: a restart reuses the one still out.
    if (!running_ || waitingForCamera_) return;
    waitingForCamera_ = true;
  }
  std::weak_ptr<CodeScanner> weak = weak_from_this();
  // The callback holds the scanner weakly, so an unanswered request does not keep it alive.
  camera_->capturePicture(Camera::Device::kRear, [weak](std::optional<Image> picture) {
    if (auto self = weak.lock()) self->onPicture(std::move(picture));
  });
}

void CodeScanner::onPicture(std::optional<Image> picture) {
  uint64_t run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is cleared before the running check, so a later start can make a new request.
    waitingForCamera_ = false;
    if (!running_) return;
    run = run_;
    // No picture ends the run. The run number is increased so that anything still queued is
    // dropped.
    if (!picture) {
      running_ = false;
      ++run_;
    }
  }
  if (!picture) {
    tellCameraEnded();
    return;
  }
  read(run, std::make_shared<const Image>(std::move(*picture)), Source::kCameraPicture);
}

void CodeScanner::read(uint64_t run, std::shared_ptr<const Image> picture, Source source) {
  std::weak_ptr<CodeScanner> weak = weak_from_this();
  // The types and region are read when the job runs, not when the frame came, so changes apply to
  // the next read.
  readQueue_.async([weak, run, picture = std::move(picture), source] {
    auto self = weak.lock();
    if (!self) return;
    std::vector<CodeType> types;
    NormalizedRect region;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // Drops the job when the scanner is stopped or a newer run has begun.
      if (!self->running_ || run != self->run_) return;
      types = self->types_;
      region = uprightRegion(self->rectOfInterest_);
    }
    // The reader is called outside the lock, so a slow decode never blocks the camera callbacks.
    std::vector<ScannedCode> codes = self->reader_->read(*picture, region, types);
    DispatchQueue queue = [&] {
      std::lock_guard<std::mutex> lock(self->mutex_);
      return self->delegateQueue_;
    }();
    // The result moves to the delegate's queue, which is read at this point, so a later
    // setDelegate changes where queued results land.
    queue.async([weak, run, codes = std::move(codes), source]() mutable {
      if (auto self = weak.lock()) self->deliver(run, std::move(codes), source);
    });
  });
}

void CodeScanner::deliver(uint64_t run, std::vector<ScannedCode> codes, Source source) {
  std::shared_ptr<CodeScannerDelegate> delegate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stale results are dropped here without clearing readInFlight_; startRunning resets that flag
    // for the next run.
    if (!running_ || run != run_) return;
    if (source == Source::kStreamFrame) readInFlight_ = false;
    delegate = delegate_.lock();
  }
  // Empty lists are never reported, which keeps the delegate's promise.
  if (!codes.empty() && delegate) delegate->captureOutput(*this, codes);
  // The next picture is asked for even when nothing was found or no delegate is set, keeping the
  // chain going.
  if (source == Source::kCameraPicture) requestPicture();
}

void CodeScanner::tellCameraEnded() {
  std::shared_ptr<CodeScannerDelegate> delegate;
  DispatchQueue queue = DispatchQueue::main();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate = delegate_.lock();
    queue = delegateQueue_;
  }
  // Without a live delegate nothing is queued.
  if (!delegate) return;
  std::weak_ptr<CodeScanner> weak = weak_from_this();
  std::weak_ptr<CodeScannerDelegate> weakDelegate = delegate;
  // Both are held weakly, so a queued notice keeps neither alive.
  queue.async([weak, weakDelegate] {
    auto self = weak.lock();
    auto delegate = weakDelegate.lock();
    if (self && delegate) delegate->codeScannerCameraDidEnd(*self);
  });
}

}  // namespace kovo
