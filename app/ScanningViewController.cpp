#include "app/ScanningViewController.h"

#include <cmath>

#include "app/ActionButton.h"
#include "app/AppAddresses.h"
#include "app/AppHttp.h"
#include "app/UserDefaultsKeys.h"
#include "platform/Button.h"
#include "platform/CameraPreviewView.h"
#include "platform/HttpClient.h"
#include "platform/ImageView.h"
#include "platform/Label.h"
#include "platform/Log.h"
#include "platform/NavigationController.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"
#include "platform/UserDefaults.h"
#include "platform/View.h"

using kovo::LogPlain;

ScanningViewController::~ScanningViewController() { stop(); }

// --- Geometry -----------------------------------------------------------------

kovo::Rect ScanningViewController::scanWindowFrame(const kovo::Rect& viewFrame) {
  const double side = viewFrame.midX() + 30;
  return {(viewFrame.width - side) / 2, (viewFrame.height - side) / 2, side, side};
}

kovo::Rect ScanningViewController::scanLineFrame(const kovo::Rect& window, int num) {
  return {window.x + 5, window.y + 5 + kLineStep * num, window.width - 10, 1};
}

int ScanningViewController::lastLineStep(const kovo::Rect& window) {
  return static_cast<int>((window.width - 10) / 2);
}

kovo::NormalizedRect ScanningViewController::rectOfInterestByScanViewRect(
    const kovo::Rect& window, const kovo::Rect& viewFrame) {
  const double width = viewFrame.width;
  const double height = viewFrame.height;
  if (width <= 0 || height <= 0) return {};
  // The camera's frame is the upright picture turned a quarter: its x runs
  // down the screen and its y across it.
  return {((height - window.height) / 2) / height, ((width - window.width) / 2) / width,
          window.height / height, window.width / width};
}

// --- Set-up --------------------------------------------------------------------

void ScanningViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  const std::shared_ptr<kovo::View>& root = view();
  const kovo::Rect frame = root->frame();
  root->setBackgroundColor(kovo::Color::white());

  label_ = std::make_shared<kovo::Label>(kovo::Rect{60, 100, frame.width - 120, 50});
  label_->setText(kInstruction);
  label_->setTextAlignment(kovo::TextAlignment::kCenter);
  label_->setBackgroundColor(kovo::Color::clear());
  label_->setNumberOfLines(2);
  label_->setTextColor({0, 148.0 / 255, 242.0 / 255, 1});
  root->addSubview(label_);

  const kovo::Rect window = scanWindowFrame(frame);
  imageView_ = std::make_shared<kovo::ImageView>(window);
  imageView_->setImageNamed("scanscanBg.png");
  root->addSubview(imageView_);

  upOrdown_ = false;
  num_ = 0;
  line_ = std::make_shared<kovo::ImageView>(scanLineFrame(window, 0));
  line_->setImageNamed("scanLine@2x.png");
  root->addSubview(line_);

  startLine();

  // Bound to a drag inside the button, as the screen always was; the
  // navigation bar's back button pops the screen as well.
  backButton_ = ActionButton(kovo::Rect{20, 20, 40, 40}, "返回",
                             std::static_pointer_cast<ScanningViewController>(shared_from_this()),
                             &ScanningViewController::wentback, kovo::kControlEventTouchDragInside);
  root->addSubview(backButton_);
}

void ScanningViewController::startLine() {
  if (timer_ && timer_->isValid()) return;
  std::weak_ptr<ScanningViewController> weakSelf =
      std::static_pointer_cast<ScanningViewController>(shared_from_this());
  timer_ = kovo::Timer::scheduled(kLineInterval, true, [weakSelf](kovo::Timer& timer) {
    if (auto self = weakSelf.lock()) {
      self->animation1();
    } else {
      timer.invalidate();
    }
  });
}

void ScanningViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // The line stops while the screen is away; it moves on when it is back.
  startLine();
  setupCamera();
}

void ScanningViewController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  stop();
}

void ScanningViewController::setupCamera() {
  const std::shared_ptr<kovo::View>& root = view();
  const kovo::Rect window = imageView_->frame();

  if (output_) output_->stopRunning();
  output_ = kovo::CodeScanner::create();
  output_->setDelegate(std::static_pointer_cast<ScanningViewController>(shared_from_this()),
                       kovo::DispatchQueue::main());
  output_->setCodeTypes({kovo::CodeType::kEAN13, kovo::CodeType::kEAN8, kovo::CodeType::kCode128,
                         kovo::CodeType::kQR});

  // The camera picture lies under everything else.
  if (!preview_) {
    preview_ = std::make_shared<kovo::CameraPreviewView>(root->bounds());
    preview_->setBackgroundColor(kovo::Color::black());
    root->insertSubview(preview_, 0);
  }
  root->bringSubviewToFront(imageView_);
  setOverView();

  finished_ = false;
  output_->startRunning();
  // Pictures reach the capture on the main loop, after this: what is read
  // is set before the first one.
  std::shared_ptr<kovo::CameraStream> stream = output_->stream();
  if (stream && stream->kind() == kovo::CameraStream::Kind::kStandIn) {
    // A picture given in place of a camera (an image file of a code) is
    // shown whole inside the window, its shape kept, and read whole: a code
    // with its usual margin fits, where filling the view would leave the
    // window only the code's middle.
    preview_->setFrame(window);
    preview_->setContentMode(kovo::ContentMode::kAspectFit);
    output_->setRectOfInterest({});
  } else {
    // A camera's view fills the view, stretched, and the window's part of
    // it is read.
    preview_->setFrame(root->bounds());
    preview_->setContentMode(kovo::ContentMode::kScaleToFill);
    output_->setRectOfInterest(rectOfInterestByScanViewRect(window, root->frame()));
  }
  // Without a live picture (a camera of single pictures, or none) the
  // preview stays as it was.
  if (stream) preview_->setStream(stream);
}

void ScanningViewController::setOverView() {
  // Made once: the screen may appear more than once.
  if (!overViews_.empty()) return;
  const kovo::Rect bounds = view()->frame();
  const kovo::Rect window = imageView_->frame();
  const double width = bounds.width;
  const double height = bounds.height;
  overViews_.push_back(creatView({0, 0, width, window.y}));
  overViews_.push_back(creatView({0, window.y, window.x, window.height}));
  overViews_.push_back(creatView(
      {0, window.y + window.height, width, height - window.y - window.height}));
  overViews_.push_back(creatView({window.x + window.width, window.y,
                                  width - window.x - window.width, window.height}));
}

std::shared_ptr<kovo::View> ScanningViewController::creatView(const kovo::Rect& frame) {
  auto cover = std::make_shared<kovo::View>(frame);
  cover->setBackgroundColor(kovo::Color::gray());
  cover->setAlpha(0.5);
  view()->addSubview(cover);
  return cover;
}

void ScanningViewController::stop() {
  if (timer_) timer_->invalidate();
  if (output_) output_->stopRunning();
}

// --- Actions -------------------------------------------------------------------

void ScanningViewController::animation1() {
  if (!line_ || !imageView_) return;
  const kovo::Rect window = imageView_->frame();
  if (!upOrdown_) {
    ++num_;
    line_->setFrame(scanLineFrame(window, num_));
    if (num_ == lastLineStep(window)) upOrdown_ = true;
  } else {
    --num_;
    line_->setFrame(scanLineFrame(window, num_));
    if (num_ == 0) upOrdown_ = false;
  }
}

void ScanningViewController::wentback() { close(); }

void ScanningViewController::close() {
  std::shared_ptr<kovo::NavigationController> navigation = navigationController();
  if (navigation && navigation->topViewController().get() == this) {
    navigation->popViewControllerAnimated(true);
  }
}

void ScanningViewController::captureOutput(kovo::CodeScanner&,
                                           const std::vector<kovo::ScannedCode>& codes) {
  if (codes.empty()) {
    LogPlain("scanner: empty list of codes ignored");
    return;
  }
  // Only the first code counts; the capture stops with it.
  if (finished_) return;
  finished_ = true;

  const std::string scanned = codes.front().text;
  LogPlain(scanned);
  kovo::UserDefaults& defaults = kovo::UserDefaults::standard();
  const std::string user = defaults.stringForKey(kQuovUser).value_or("");
  const std::string type = defaults.stringForKey(kQuovUserType).value_or("");
  const std::optional<std::string> stu = defaults.stringForKey(kStu);
  defaults.setObject(kQuovSynCode, scanned);
  defaults.synchronize();

  if (stu == "1") {
    kovo::NotificationCenter::defaultCenter().post("RegisterCompletionNotification6", nullptr,
                                                   kovo::Json{{"stu", scanned}});
  } else {
    AppHttp::client().post(
        AppAddresses::scanReport(), {{"code", scanned}, {"nm", user}, {"ty", type}},
        [](const kovo::HttpResponse&, const kovo::Json& reply) {
          LogPlain(reply.dump(-1, ' ', false, kovo::Json::error_handler_t::replace));
        },
        [](const kovo::HttpResult& result) { LogPlain(result.description()); });
  }
  // The report's reply is not awaited.
  close();
  stop();
}
