#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Camera.h"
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
  // The camera gave no picture (the person cancelled, or it failed), so the
  // scanner stopped running. The default does nothing.
  virtual void codeScannerCameraDidEnd(CodeScanner& scanner);
};

// A code-reading capture: while running it takes pictures from the
// process's camera (Camera::shared()), reads them with the process's reader
// (CodeReader::shared()) off the main thread, and reports the codes of the
// chosen types that lie in the region of interest. After each picture it
// asks for the next one until stopped. Members are safe from any thread.
class CodeScanner : public std::enable_shared_from_this<CodeScanner> {
 public:
  static std::shared_ptr<CodeScanner> create();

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
  // another thread may finish).
  void stopRunning();
  bool isRunning() const;

  // A picture from elsewhere (an image file, a test), read like a camera
  // picture while running; ignored otherwise. Does not ask for a next one.
  void scanImage(const Image& picture);

 private:
  CodeScanner();
  void requestPicture();
  void onPicture(std::optional<Image> picture);
  void read(uint64_t run, Image picture, bool fromCamera);
  void deliver(uint64_t run, std::vector<ScannedCode> codes, bool fromCamera);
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
};

}  // namespace kovo
