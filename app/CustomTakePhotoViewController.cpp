/*
 * Takes a student's photo and has the platform check it. On load it asks for the student list,
 * which it shows as a drop-down, and opens the camera with its own overlay (shutter, cancel,
 * front/rear switch); without a camera it uses the photo library instead. Each photo is shrunk to
 * a third, sent as a multipart form to an address that PhotoCheckRules picks from the user
 * defaults, and the reply becomes an alert whose tag picks the completion. Dismissing such an
 * alert may clear a default, post a notification and close the picker and the screen. uploading_
 * allows one upload at a time, and myAlert_ is the progress alert that finished or failed uploads
 * dismiss.
 */
#include "app/CustomTakePhotoViewController.h"

#include <cmath>

#include "app/ActionButton.h"
#include "app/AppAddresses.h"
#include "app/AppHttp.h"
#include "app/DropDown1.h"
#include "app/ImagePickerScreen.h"
#include "app/UserDefaultsKeys.h"
#include "platform/Button.h"
#include "platform/HttpClient.h"
#include "platform/ImageView.h"
#include "platform/Log.h"
#include "platform/MultipartForm.h"
#include "platform/NavigationController.h"
#include "platform/NotificationCenter.h"
#include "platform/SegmentedControl.h"
#include "platform/UserDefaults.h"
#include "platform/View.h"

using kovo::LogPlain;

namespace {

// Compact dump that writes invalid UTF-8 in a reply as a replacement character rather than
// throwing while the reply is logged.
std::string Dump(const kovo::Json& value) {
  return value.dump(-1, ' ', false, kovo::Json::error_handler_t::replace);
}

bool HasCamera() {
  return kovo::ImagePickerController::isSourceTypeAvailable(
      kovo::ImagePickerController::SourceType::kCamera);
}

}  // namespace

CustomTakePhotoViewController::~CustomTakePhotoViewController() = default;

void CustomTakePhotoViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  // shared_from_this needs the screen to be owned by a shared_ptr before its view loads.
  auto self = std::static_pointer_cast<CustomTakePhotoViewController>(shared_from_this());
  const std::shared_ptr<kovo::View>& root = view();
  const kovo::Rect bounds = root->bounds();
  root->setBackgroundColor(kovo::Color::white());

  // The screen's own view: a picture frame and a button that opens the
  // camera again after it was closed.
  auto frame = std::make_shared<kovo::ImageView>(
      kovo::Rect{10, 80, bounds.width - 20, bounds.height - 200});
  root->addSubview(frame);
  imgView1_ = frame;
  root->addSubview(ActionButton(kovo::Rect{(bounds.width - 120) / 2, bounds.height - 100, 120, 44},
                                "拍照", self, &CustomTakePhotoViewController::takePic));

  imagePikerViewController_ = kovo::ImagePickerController::create();
  imagePikerViewController_->setDelegate(self);
  imagePikerViewController_->setAllowsEditing(true);
  // The picker is wrapped in a screen of its own, which later holds the overlay and, with a
  // camera, the drop-down.
  pickerScreen_ = std::make_shared<ImagePickerScreen>(imagePikerViewController_);

  frame->setContentMode(kovo::ContentMode::kAspectFit);
  frame->setCornerRadius(8);
  frame->setClipsToBounds(true);

  // With a camera, a user whose type is "student" gets only their own entry in the list and the
  // camera opens at once. Without a camera the full list goes on this view, and photos come from
  // the library through the take-photo button.
  if (HasCamera()) {
    requestStudentList(true, kovo::UserDefaults::standard().stringForKey(kQuovUserType) ==
                                 std::string("student"));
    presentCamera(true);
  } else {
    requestStudentList(false, false);
    LogPlain("no");
  }
}

// --- Student list ------------------------------------------------------------

void CustomTakePhotoViewController::requestStudentList(bool withCamera, bool forStudent) {
  const kovo::UserDefaults& defaults = kovo::UserDefaults::standard();
  const std::string address =
      forStudent ? AppAddresses::studentListFor(defaults.stringForKey(kQuovUser).value_or(""))
                 : AppAddresses::studentList();
  std::weak_ptr<CustomTakePhotoViewController> weakSelf =
      std::static_pointer_cast<CustomTakePhotoViewController>(shared_from_this());
  // The class id is taken from the defaults at send time; a missing "vl" member is passed on as a
  // null Json, which showStudentList rejects.
  AppHttp::client().post(
      address, {{"clid", defaults.stringForKey(kQuovClassId).value_or("")}},
      [weakSelf, withCamera](const kovo::HttpResponse&, const kovo::Json& reply) {
        LogPlain(Dump(reply));
        const kovo::Json* list = kovo::JsonValue::member(reply, "vl");
        // The weak reference lets a reply that comes after the screen is gone be dropped.
        if (auto self = weakSelf.lock()) self->showStudentList(list ? *list : kovo::Json(), withCamera);
      },
      [](const kovo::HttpResult& result) { LogPlain(result.description()); });
}

void CustomTakePhotoViewController::showStudentList(const kovo::Json& list, bool withCamera) {
  if (!list.is_array()) {
    LogPlain("student list is no list; no drop-down shown");
    return;
  }
  std::vector<std::string> numbers;
  for (const kovo::Json& entry : list) {
    // Entries for which scalarText gives nothing are skipped, so the list holds only entries it
    // could turn into text.
    if (std::optional<std::string> number = kovo::JsonValue::scalarText(entry)) {
      numbers.push_back(*number);
    }
  }
  std::shared_ptr<DropDown1> dropDown = DropDown1::initWithFrame({10, 10, 140, 100});
  dropDown->setTableArray(numbers);
  dropDown->setTag(kStudentListTag);
  // Only the camera path preselects the first number, because its drop-down sits on the picker and
  // is read from there when a photo is taken.
  if (withCamera) {
    dropDown->textField()->setPlaceholder("无学生信息，请到学生管理添加");
    if (!numbers.empty()) dropDown->textField()->setText(numbers.front());
    pickerScreen_->view()->addSubview(dropDown);
  } else {
    dropDown->textField()->setPlaceholder("请输选择学号");
    view()->addSubview(dropDown);
  }
}

// Finds the drop-down by its tag, first on the picker's view and then on this view.
std::shared_ptr<DropDown1> CustomTakePhotoViewController::studentList() {
  if (!pickerScreen_) return nullptr;
  // Without a camera the list is on the screen's own view, where the
  // library's pictures are taken.
  for (const auto& owner : {pickerScreen_->view(), view()}) {
    const auto& subviews = owner->subviews();
    // The search runs newest first, so when the list was shown more than once the latest drop-down
    // is the one read.
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
      if ((*it)->tag() != kStudentListTag) continue;
      if (auto dropDown = std::dynamic_pointer_cast<DropDown1>(*it)) return dropDown;
    }
  }
  return nullptr;
}

// --- Camera and overlay ------------------------------------------------------

void CustomTakePhotoViewController::presentCamera(bool scaleCameraView) {
  kovo::ImagePickerController& picker = *imagePikerViewController_;
  picker.setSourceType(kovo::ImagePickerController::SourceType::kCamera);
  // The built-in controls are hidden; the overlay's shutter calls takePicture() on the picker.
  picker.setShowsCameraControls(false);
  // The transform is multiplied, not set, so only the first presentation (from viewDidLoad) scales
  // it. takePic passes false so that reopening does not compound the scale.
  if (scaleCameraView) {
    kovo::ImagePickerController::CameraViewTransform transform = picker.cameraViewTransform();
    transform.scaleX *= kCameraViewScale;
    transform.scaleY *= kCameraViewScale;
    picker.setCameraViewTransform(transform);
  }
  // Each presentation builds a new overlay, so imgView_ and takePictureButton_ point at the newest
  // one.
  overlayView_ = loadOverlay();
  overlayView_->setFrame(pickerScreen_->view()->bounds());
  overlayView_->setBackgroundColor(kovo::Color::clear());
  pickerScreen_->setCameraOverlayView(overlayView_);
  overlayView_.reset();
  pickerScreen_->presentFrom(*this, true);
}

std::shared_ptr<kovo::View> CustomTakePhotoViewController::loadOverlay() {
  auto self = std::static_pointer_cast<CustomTakePhotoViewController>(shared_from_this());
  std::weak_ptr<CustomTakePhotoViewController> weakSelf = self;
  const kovo::Rect bounds = pickerScreen_->view()->bounds();
  auto overlay = std::make_shared<kovo::View>(bounds);

  auto cameras = std::make_shared<kovo::SegmentedControl>(std::vector<std::string>{"前置", "后置"});
  cameras->setFrame({bounds.width - 130, 10, 120, 30});
  // Index 0 is the front camera and 1 the rear, the same mapping cameraSelect uses.
  cameras->setSelectedSegmentIndex(
      imagePikerViewController_->cameraDevice() == kovo::Camera::Device::kFront ? 0 : 1);
  cameras->addTarget(
      [weakSelf](kovo::Control& control) {
        if (auto screen = weakSelf.lock()) {
          screen->cameraSelect(static_cast<kovo::SegmentedControl&>(control));
        }
      },
      kovo::kControlEventValueChanged);
  overlay->addSubview(cameras);

  auto photo = std::make_shared<kovo::ImageView>(kovo::Rect{10, bounds.height - 130, 90, 120});
  photo->setContentMode(kovo::ContentMode::kAspectFit);
  overlay->addSubview(photo);
  imgView_ = photo;

  auto shutter = ActionButton(kovo::Rect{(bounds.width - 70) / 2, bounds.height - 90, 70, 70}, "拍照",
                              self, &CustomTakePhotoViewController::takePicture);
  overlay->addSubview(shutter);
  takePictureButton_ = shutter;
  overlay->addSubview(ActionButton(kovo::Rect{bounds.width - 80, bounds.height - 70, 60, 40}, "取消",
                                   self, &CustomTakePhotoViewController::cancelTakePicture));
  return overlay;
}

void CustomTakePhotoViewController::cameraSelect(kovo::SegmentedControl& control) {
  imagePikerViewController_->setCameraDevice(control.selectedSegmentIndex() == 0
                                                 ? kovo::Camera::Device::kFront
                                                 : kovo::Camera::Device::kRear);
}

void CustomTakePhotoViewController::takePicture() { imagePikerViewController_->takePicture(); }

// Cancelling drops the stored question id before closing, so the next screen does not reuse it.
void CustomTakePhotoViewController::cancelTakePicture() {
  kovo::UserDefaults& defaults = kovo::UserDefaults::standard();
  defaults.removeObjectForKey(kQaid);
  defaults.synchronize();
  close();
}

void CustomTakePhotoViewController::takePic() {
  if (!HasCamera()) {
    LogPlain("no");
    pickFromLibrary();
    return;
  }
  presentCamera(false);
}

void CustomTakePhotoViewController::pickFromLibrary() {
  if (!kovo::ImagePickerController::isSourceTypeAvailable(
          kovo::ImagePickerController::SourceType::kPhotoLibrary)) {
    return;
  }
  std::weak_ptr<CustomTakePhotoViewController> weakSelf =
      std::static_pointer_cast<CustomTakePhotoViewController>(shared_from_this());
  // A library picture is wrapped as the original image of a PickedMedia so that it takes the same
  // path as a camera photo.
  kovo::Camera::shared()->pickFromPhotoLibrary([weakSelf](std::optional<kovo::Image> picture) {
    auto self = weakSelf.lock();
    if (!self || !picture) return;
    kovo::PickedMedia media;
    media.originalImage = std::move(picture);
    self->imagePickerController(*self->imagePikerViewController_, media);
  });
}

void CustomTakePhotoViewController::close() {
  pickerScreen_->dismiss(true);
  std::shared_ptr<kovo::NavigationController> navigation = navigationController();
  // Pops only while this screen is on top, so a screen already left does not pop another.
  if (navigation && navigation->topViewController().get() == this) {
    navigation->popViewControllerAnimated(true);
  }
}

void CustomTakePhotoViewController::imagePickerControllerDidCancel(kovo::ImagePickerController&) {
  pickerScreen_->dismiss(true);
}

// --- Photo and upload ----------------------------------------------------------

kovo::Image CustomTakePhotoViewController::imageWithImage(const kovo::Image& image,
                                                          kovo::Size size) {
  // Sizes are rounded to whole pixels: a 1000×750 picture divided by 3 gives 333.33×250, which
  // becomes 333×250.
  return image.scaled(static_cast<int>(std::lround(size.width)),
                      static_cast<int>(std::lround(size.height)));
}

void CustomTakePhotoViewController::imagePickerController(kovo::ImagePickerController&,
                                                          const kovo::PickedMedia& media) {
  // One upload at a time: its verdict belongs to the photo that was sent.
  if (uploading_) {
    LogPlain("photo ignored: the previous one is still being checked");
    return;
  }
  const kovo::Image* picture = media.image();
  // A missing or empty picture is ignored before any alert is shown.
  if (!picture || picture->empty()) return;

  myAlert_ = std::make_shared<kovo::AlertView>(
      "", "正在读取", std::static_pointer_cast<CustomTakePhotoViewController>(shared_from_this()));
  myAlert_->show();

  // For example, a 3000×4000 photo is sent at 1000×1333.
  kovo::Image scaled =
      imageWithImage(*picture, {picture->width() / 3.0, picture->height() / 3.0});
  if (std::shared_ptr<kovo::ImageView> shown = imgView()) {
    shown->setImage(std::make_shared<const kovo::Image>(scaled));
  }

  std::string number;
  if (std::shared_ptr<DropDown1> list = studentList()) number = list->textField()->text();
  std::optional<std::string> named = kovo::UserDefaults::standard().stringForKey(kFaceStuNum);
  // A non-empty kFaceStuNum default overrides whatever the drop-down shows.
  if (named && !named->empty()) number = *named;

  // With no number, the progress alert is dismissed and nothing is sent, so uploading_ stays
  // false.
  if (number.empty()) {
    myAlert_->dismissWithClickedButtonIndex(0, true);
    showAlert("学号不能为空", "确定", 0);
    return;
  }
  upload(scaled, number);
}

void CustomTakePhotoViewController::upload(const kovo::Image& photo, const std::string& number) {
  const PhotoCheckRules::Values values = PhotoCheckRules::Values::fromUserDefaults();
  // The reply mode is read now and captured by the completion, so the verdict follows the defaults
  // as they were when the photo was sent.
  const PhotoCheckRules::Mode replyMode = PhotoCheckRules::replyMode(values);
  const std::string address =
      PhotoCheckRules::uploadAddress(PhotoCheckRules::addressMode(values), values, number);
  std::optional<std::vector<uint8_t>> jpeg = photo.encodeJpeg(kJpegQuality);
  // uploadFailed clears uploading_ and dismisses the progress alert just as a failed request
  // would.
  if (!jpeg) {
    uploadFailed("the photo could not be encoded");
    return;
  }
  kovo::MultipartForm form;
  form.addField("clid", values.classId.value_or(""));
  form.addField("user_number", number);
  form.addFile({"file", "touxiang.png", "image/png", std::move(*jpeg)});

  // The flag is set only once the request really goes out; uploadFinished and uploadFailed clear
  // it.
  uploading_ = true;
  std::weak_ptr<CustomTakePhotoViewController> weakSelf =
      std::static_pointer_cast<CustomTakePhotoViewController>(shared_from_this());
  AppHttp::client().postMultipart(
      address, form,
      [weakSelf, replyMode](const kovo::HttpResponse&, const kovo::Json& reply) {
        if (auto self = weakSelf.lock()) self->uploadFinished(replyMode, reply);
      },
      [weakSelf](const kovo::HttpResult& result) {
        if (auto self = weakSelf.lock()) self->uploadFailed(result.description());
      });
}

void CustomTakePhotoViewController::uploadFinished(PhotoCheckRules::Mode mode,
                                                   const kovo::Json& reply) {
  uploading_ = false;
  LogPlain("Success " + Dump(reply));
  // The verdict is the text of "vl"; a reply without it counts as a failure.
  std::optional<std::string> vl = kovo::JsonValue::scalarTextMember(reply, "vl");
  if (!vl) {
    uploadFailed("the reply has no verdict");
    return;
  }
  // Only the presence of "qr" counts; its value is not read.
  const bool hasQr = kovo::JsonValue::member(reply, "qr") != nullptr;
  PhotoCheckRules::Verdict verdict = PhotoCheckRules::verdict(mode, *vl, hasQr);
  if (myAlert_) myAlert_->dismissWithClickedButtonIndex(0, true);
  showAlert(verdict.title, verdict.buttonTitle, verdict.tag);
}

void CustomTakePhotoViewController::uploadFailed(const std::string& error) {
  uploading_ = false;
  if (myAlert_) myAlert_->dismissWithClickedButtonIndex(0, true);
  LogPlain("Failure " + error);
  showAlert("发生错误", "确定", 0);
}

void CustomTakePhotoViewController::showAlert(const std::string& title, const std::string& button,
                                              int tag) {
  auto alert = std::make_shared<kovo::AlertView>(
      title, "", std::static_pointer_cast<CustomTakePhotoViewController>(shared_from_this()), button);
  alert->setTag(tag);
  alert->show();
}

// --- Confirmation ----------------------------------------------------------------

void CustomTakePhotoViewController::alertView(kovo::AlertView& alertView, int /*buttonIndex*/) {
  std::optional<PhotoCheckRules::Completion> completion =
      PhotoCheckRules::completionForTag(alertView.tag());
  if (!completion) return;  // the camera stays open for another photo
  kovo::UserDefaults& defaults = kovo::UserDefaults::standard();
  // The value is read before its key is removed, so the notification carries the value that was
  // just cleared.
  std::optional<std::string> value = defaults.stringForKey(
      completion->valueIsClassId ? kQuovClassId : completion->clearedKey);
  if (completion->clearedKey) {
    defaults.removeObjectForKey(completion->clearedKey);
    defaults.synchronize();
  }
  // When there is no value, the notification carries an empty "value".
  kovo::NotificationCenter::defaultCenter().post(completion->notification, nullptr,
                                                 kovo::Json{{"value", value.value_or("")}});
  // Every completed alert ends the screen: the picker is dismissed and, if on top, this screen is
  // popped.
  close();
}
