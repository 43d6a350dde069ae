#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Camera.h"
#include "platform/CameraStream.h"
#include "platform/CodeReader.h"
#include "platform/DispatchQueue.h"
#include "platform/ScannedCode.h"

namespace kovo {

class CodeScanner;

// Told what the scanner read, on the delegate queue. Held weakly.
class CodeScannerDelegate {
 public:
  virtual ~CodeScannerDelegate() = default;
  // The codes of one picture, in the order found; never an empty list.
  virtual void captureOutput(CodeScanner& scanner, const std::vector<ScannedCode>& codes) = 0;
  // The camera gave no picture (the person cancelled, or it failed) or its
  // live picture ended by itself, so the scanner stopped running. The
  // default does nothing.
  virtual void codeScannerCameraDidEnd(CodeScanner& scanner);
};

// A code-reading capture: while running it takes pictures from the
// process's camera (Camera::shared()), reads them with the process's reader
// (CodeReader::shared()) off the main thread, and reports the codes of the
// chosen types that lie in the region of interest. A camera with a live
// picture runs a stream (shown by a preview of `stream()`) and every few
// frames one is read, never two at a time; a camera without one is asked
// for a picture, and after each for the next, until stopped. Members are
// safe from any thread, except that with a live camera `startRunning` and
// `stopRunning` belong to the main thread, as the stream does.
class CodeScanner : public std::enable_shared_from_this<CodeScanner>,
                    public CameraStreamObserver {
 public:
  // A frame of the live picture is read when at least this many frames
  // have come since the last read began and no read is under way.
  static constexpr int kFramesPerRead = 3;

  static std::shared_ptr<CodeScanner> create();
  // Stops the live picture.
  ~CodeScanner() override;

  // Every type the scanner can read, in the order QR, EAN-13, EAN-8,
  // Code 128.
  static std::vector<CodeType> availableCodeTypes();

  // Callbacks run on `queue` (the main queue by default).
  void setDelegate(std::weak_ptr<CodeScannerDelegate> delegate,
                   DispatchQueue queue = DispatchQueue::main());

  // The types reported; none until set.
  void setCodeTypes(std::vector<CodeType> types);
  std::vector<CodeType> codeTypes() const;

  // The region of interest in the camera's own landscape frame, as capture
  // outputs take it: its x runs down the upright picture and its y runs
  // across it from the right edge. The whole frame by default.
  void setRectOfInterest(NormalizedRect rect);
  NormalizedRect rectOfInterest() const;
  // That region in the upright picture's terms.
  static NormalizedRect uprightRegion(const NormalizedRect& rectOfInterest);

  // False, with a log line, when the camera is not available.
  bool startRunning();
  // No code is reported after this returns (a report already under way on
  // another thread may finish); the live stream is stopped.
  void stopRunning();
  bool isRunning() const;
  // The live picture while running on a live camera; null otherwise.
  std::shared_ptr<CameraStream> stream() const;

  // The live stream's frames and end, on the main loop.
  void cameraStreamDidOutputFrame(CameraStream& stream,
                                  const std::shared_ptr<const Image>& frame) override;
  void cameraStreamDidEnd(CameraStream& stream, bool failed) override;

  // A picture from elsewhere (an image file, a test), read like a camera
  // picture while running; ignored otherwise. Does not ask for a next one.
  void scanImage(const Image& picture);

 private:
  CodeScanner();
  // Where a picture that is read came from: what follows its read.
  enum class Source { kCameraPicture, kStreamFrame, kElsewhere };

  void requestPicture();
  void onPicture(std::optional<Image> picture);
  void read(uint64_t run, std::shared_ptr<const Image> picture, Source source);
  void deliver(uint64_t run, std::vector<ScannedCode> codes, Source source);
  void tellCameraEnded();

  const std::shared_ptr<CodeReader> reader_;
  const std::shared_ptr<Camera> camera_;
  const DispatchQueue readQueue_;

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::weak_ptr<CodeScannerDelegate> delegate_;
  DispatchQueue delegateQueue_ = DispatchQueue::main();
  std::vector<CodeType> types_;
  NormalizedRect rectOfInterest_;
  bool running_ = false;
  uint64_t run_ = 0;  // counts runs, so reads of an earlier one are dropped
  bool waitingForCamera_ = false;
  std::shared_ptr<CameraStream> stream_;  // the live picture of this run
  int framesSinceRead_ = 0;
  bool readInFlight_ = false;  // a frame of the stream is being read
};

}  // namespace kovo
