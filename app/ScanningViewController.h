#pragma once

#include <memory>
#include <vector>

#include "platform/CodeScanner.h"
#include "platform/Geometry.h"
#include "platform/ViewController.h"

namespace kovo {
class Button;
class CameraPreviewView;
class ImageView;
class Label;
class Timer;
class View;
}  // namespace kovo

// The QR and bar-code scanner screen that the page commands "scanner" and
// "scannerstu" push. It shows the camera picture with a square scan window,
// a moving scan line and an instruction, and reads EAN-13, EAN-8, Code 128
// and QR codes inside the window (a picture standing in for a camera is
// shown and read whole inside it). The first code read is stored under
// "quov_syn_code", then handed to the root screen by the completion
// notification "RegisterCompletionNotification6" (user info "stu") while
// the user default "stu" is "1", or else reported to the platform's
// "/syn/plant"; then the screen closes. The scan line and the capture run
// only while the screen is shown. Main thread only.
class ScanningViewController : public kovo::ViewController, public kovo::CodeScannerDelegate {
 public:
  // The scan line moves this far each step, one step per kLineInterval.
  static constexpr double kLineStep = 2;
  static constexpr double kLineInterval = 0.02;
  // The text asking for the code.
  static constexpr const char* kInstruction = "请将二维码放入框中进行扫描";

  ScanningViewController() = default;
  ~ScanningViewController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // --- Geometry ------------------------------------------------------------
  // The scan window: a square of side (the view's centre x) + 30, centred in
  // a view with this frame.
  static kovo::Rect scanWindowFrame(const kovo::Rect& viewFrame);
  // The scan line after `num` steps down from its top position.
  static kovo::Rect scanLineFrame(const kovo::Rect& window, int num);
  // The step count at which the line turns back up.
  static int lastLineStep(const kovo::Rect& window);
  // The window as the camera's region of interest: in the camera's own
  // (landscape) frame, normalised by the view's size. Assumes a window
  // centred in the view.
  static kovo::NormalizedRect rectOfInterestByScanViewRect(const kovo::Rect& window,
                                                           const kovo::Rect& viewFrame);

  // --- Actions and callbacks ---------------------------------------------
  // One step of the scan line.
  void animation1();
  // The back button: closes the screen.
  void wentback();
  void captureOutput(kovo::CodeScanner& scanner,
                     const std::vector<kovo::ScannedCode>& codes) override;

  // --- State, for the screen layer and tests ----------------------------
  const std::shared_ptr<kovo::ImageView>& imageView() const { return imageView_; }
  const std::shared_ptr<kovo::ImageView>& line() const { return line_; }
  const std::shared_ptr<kovo::Label>& instruction() const { return label_; }
  const std::shared_ptr<kovo::Button>& backButton() const { return backButton_; }
  // The camera's live picture, bottom-most: a camera's view stretched over
  // the view's bounds; a stand-in picture fitted into the scan window.
  const std::shared_ptr<kovo::CameraPreviewView>& preview() const { return preview_; }
  // The grey views around the window: above, left, below, right.
  const std::vector<std::shared_ptr<kovo::View>>& overViews() const { return overViews_; }
  const std::shared_ptr<kovo::CodeScanner>& output() const { return output_; }
  const std::shared_ptr<kovo::Timer>& timer() const { return timer_; }
  bool upOrdown() const { return upOrdown_; }
  int num() const { return num_; }

 private:
  void startLine();
  void setupCamera();
  void setOverView();
  std::shared_ptr<kovo::View> creatView(const kovo::Rect& frame);
  // Ends the scan line and the capture.
  void stop();
  // Pops this screen when it is on top of its navigation stack.
  void close();

  std::shared_ptr<kovo::Label> label_;
  std::shared_ptr<kovo::ImageView> imageView_;
  bool upOrdown_ = false;  // false: moving down
  int num_ = 0;
  std::shared_ptr<kovo::ImageView> line_;
  std::shared_ptr<kovo::Timer> timer_;
  std::shared_ptr<kovo::Button> backButton_;
  std::shared_ptr<kovo::CameraPreviewView> preview_;
  std::vector<std::shared_ptr<kovo::View>> overViews_;
  std::shared_ptr<kovo::CodeScanner> output_;
  // A code was read: later detections are ignored.
  bool finished_ = false;
};
