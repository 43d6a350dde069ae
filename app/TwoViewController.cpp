/*
 * Builds a test screen with three buttons and a picture view, and runs two flows. The log-in
 * buttons send the fixed login name and the password setting. The photo button opens a sheet that
 * leads to showPicker; the picker reports back through the delegate methods, which show the
 * picture and upload it as a multipart form. password() gates every request, so an empty setting
 * sends nothing, and replies or failures are only logged.
 */
#include "app/TwoViewController.h"

#include "app/ActionButton.h"
#include "app/AppAddresses.h"
#include "app/AppHttp.h"
#include "app/ImagePickerScreen.h"
#include "platform/AlertController.h"
#include "platform/AppSettings.h"
#include "platform/HttpClient.h"
#include "platform/ImageView.h"
#include "platform/Log.h"
#include "platform/MultipartForm.h"
#include "platform/View.h"

using kovo::LogPlain;

namespace {

constexpr const char* kLoginName = "dorvan";

// Compact, one line; bytes that are not valid UTF-8 are replaced instead of making the dump throw.
std::string Dump(const kovo::Json& value) {
  return value.dump(-1, ' ', false, kovo::Json::error_handler_t::replace);
}

void LogReply(const kovo::HttpResponse&, const kovo::Json& reply) { LogPlain(Dump(reply)); }
void LogFailure(const kovo::HttpResult& result) { LogPlain(result.description()); }

}  // namespace

void TwoViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  const std::shared_ptr<kovo::View>& root = view();
  root->setBackgroundColor(kovo::Color::white());
  auto self = std::static_pointer_cast<TwoViewController>(shared_from_this());
  // Titles paired with member-function pointers; the loop lays them out left to right at x = 20,
  // 120 and 220, each 80 wide, leaving 20-point gaps.
  const struct {
    const char* title;
    void (TwoViewController::*action)();
  } kButtons[] = {{"GET", &TwoViewController::goGet},
                  {"POST", &TwoViewController::goPost},
                  {"选择照片", &TwoViewController::goPic}};
  double x = 20;
  for (const auto& entry : kButtons) {
    root->addSubview(ActionButton(kovo::Rect{x, 80, 80, 44}, entry.title, self, entry.action));
    x += 100;
  }
  // A square whose side is the view width less 40; a 375-wide view gives 335 by 335 at (20, 150).
  auto picture = std::make_shared<kovo::ImageView>(
      kovo::Rect{20, 150, root->frame().width - 40, root->frame().width - 40});
  picture->setContentMode(kovo::ContentMode::kAspectFit);
  root->addSubview(picture);
  // Only a weak reference is kept; the root view holds the image view, and choosePic() returns
  // null once it is gone.
  choosePic_ = picture;
}

std::optional<std::string> TwoViewController::password() {
  const std::string& value = kovo::GetAppSettings().demoPassword;
  // An empty setting counts as absent.
  if (value.empty()) {
    LogPlain("demo screen: YXQUOV_DEMO_PASSWORD is not set; nothing sent");
    return std::nullopt;
  }
  return value;
}

void TwoViewController::goGet() {
  std::optional<std::string> secret = password();
  if (!secret) return;
  AppHttp::client().get(AppAddresses::demoLogin(), {{"loginName", kLoginName}, {"password", *secret}},
                        LogReply, LogFailure);
}

void TwoViewController::goPost() {
  std::optional<std::string> secret = password();
  if (!secret) return;
  AppHttp::client().post(AppAddresses::demoLogin(),
                         {{"loginName", kLoginName}, {"password", *secret}}, LogReply, LogFailure);
}

void TwoViewController::goPic() {
  auto sheet = std::make_shared<kovo::AlertController>("", "", kovo::AlertControllerStyle::kActionSheet);
  // The actions capture the screen weakly, so the sheet does not keep it alive; once it is freed,
  // a tap does nothing.
  std::weak_ptr<TwoViewController> weakSelf =
      std::static_pointer_cast<TwoViewController>(shared_from_this());
  sheet->addAction(std::make_shared<kovo::AlertAction>(
      "照相", kovo::AlertActionStyle::kDefault, [weakSelf](kovo::AlertAction&) {
        if (auto self = weakSelf.lock()) self->takePhoto();
      }));
  sheet->addAction(std::make_shared<kovo::AlertAction>(
      "我的相册", kovo::AlertActionStyle::kDefault, [weakSelf](kovo::AlertAction&) {
        if (auto self = weakSelf.lock()) self->LocalPhoto();
      }));
  // No handler: choosing it runs no code of this screen.
  sheet->addAction(std::make_shared<kovo::AlertAction>("取消", kovo::AlertActionStyle::kCancel));
  presentViewController(sheet, true);
}

void TwoViewController::takePhoto() {
  // Without a camera, only a log line is written and no picker is shown.
  if (!kovo::ImagePickerController::isSourceTypeAvailable(
          kovo::ImagePickerController::SourceType::kCamera)) {
    LogPlain("模拟其中无法打开照相机,请在真机中使用");
    return;
  }
  showPicker(kovo::ImagePickerController::SourceType::kCamera);
}

void TwoViewController::LocalPhoto() {
  showPicker(kovo::ImagePickerController::SourceType::kPhotoLibrary);
}

void TwoViewController::showPicker(kovo::ImagePickerController::SourceType source) {
  std::shared_ptr<kovo::ImagePickerController> picker = kovo::ImagePickerController::create();
  picker->setSourceType(source);
  picker->setAllowsEditing(true);
  picker->setDelegate(std::static_pointer_cast<TwoViewController>(shared_from_this()));
  // A picker screen still held is dismissed at once, without animation, before the new one
  // replaces it, so at most one is held.
  if (pickerScreen_) pickerScreen_->dismiss(false);
  pickerScreen_ = std::make_shared<ImagePickerScreen>(picker);
  pickerScreen_->presentFrom(*this, true);
}

void TwoViewController::imagePickerController(kovo::ImagePickerController&,
                                              const kovo::PickedMedia& media) {
  const kovo::Image* picture = media.image();
  // Media with no image is ignored, and the picker stays up.
  if (!picture) return;
  std::optional<std::vector<uint8_t>> data = picture->encodePng();
  // PNG is tried first, then JPEG at full quality; if both fail, the picture is still shown but
  // nothing is uploaded.
  if (!data) data = picture->encodeJpeg(1.0);
  if (pickerScreen_) pickerScreen_->dismiss(true);
  if (std::shared_ptr<kovo::ImageView> shown = choosePic()) {
    // The view gets its own copy of the picture, since media holds the original.
    shown->setImage(std::make_shared<const kovo::Image>(*picture));
  }
  if (data) upLoadPic(*data);
}

void TwoViewController::imagePickerControllerDidCancel(kovo::ImagePickerController&) {
  if (pickerScreen_) pickerScreen_->dismiss(true);
}

void TwoViewController::upLoadPic(const std::vector<uint8_t>& data) {
  // The password is not sent with the upload; the check only keeps the screen from sending
  // anything without the setting.
  if (!password()) return;
  kovo::MultipartForm form;
  // Fixed text fields sent with every upload.
  for (const auto& [name, value] : {std::pair<const char*, const char*>{"property", "1"},
                                    {"staffId", "1"},
                                    {"proId", "0"},
                                    {"proOtherCostId", "0"},
                                    {"sendOrdersWorkerId", "0"},
                                    {"sendOrdersId", "0"}}) {
    form.addField(name, value);
  }
  form.addFile({"file", "touxiang.png", "image/png", data});
  AppHttp::client().postMultipart(
      AppAddresses::demoUpload(), form,
      [](const kovo::HttpResponse&, const kovo::Json& reply) { LogPlain("Success " + Dump(reply)); },
      [](const kovo::HttpResult& result) { LogPlain("Failure " + result.description()); });
}
