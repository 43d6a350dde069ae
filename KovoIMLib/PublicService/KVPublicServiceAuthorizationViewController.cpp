/*
 * Shows the consent screen for a public-service account: a green header with the account's
 * portrait and a centred tip naming the service, a permission line, and confirm and cancel buttons
 * laid out from the root view's width. The portrait is fetched on a background queue and set on
 * the main queue. Either button dismisses the screen and reports true or false to the completion
 * at most once.
 */
#include "KovoIMLib/PublicService/KVPublicServiceAuthorizationViewController.h"

#include "platform/Button.h"
#include "platform/DispatchQueue.h"
#include "platform/HttpClient.h"
#include "platform/Image.h"
#include "platform/ImageView.h"
#include "platform/Label.h"
#include "platform/Log.h"
#include "platform/TextMeasurer.h"
#include "platform/View.h"

namespace {

const kovo::Color kGreen{0, 1, 0, 1};
constexpr double kFontSize = 16;

std::shared_ptr<kovo::Button> MakeButton(kovo::Rect frame, kovo::Color color, const std::string& title,
                                         std::function<void()> action) {
  auto button = std::make_shared<kovo::Button>(frame);
  button->setBackgroundColor(color);
  button->setTitle(title);
  button->setCornerRadius(5);
  button->setClipsToBounds(true);
  // The action fires on touch down, not when the finger lifts.
  button->addTarget([action = std::move(action)](kovo::Control&) { action(); }, kovo::kControlEventTouchDown);
  return button;
}

}  // namespace

KVPublicServiceAuthorizationViewController::KVPublicServiceAuthorizationViewController(
    std::string serviceName, std::string serviceProtialUrl, Completion comletion)
    : completion_(std::move(comletion)),
      serviceName_(std::move(serviceName)),
      serviceProtialUrl_(std::move(serviceProtialUrl)) {}

void KVPublicServiceAuthorizationViewController::viewDidLoad() {
  std::shared_ptr<kovo::View> root = view();
  const double width = root->bounds().width;
  root->setBackgroundColor(kovo::Color::white());

  protialView_ = std::make_shared<kovo::ImageView>(kovo::Rect{(width - 50) / 2, 82, 50, 50});

  const std::string tip = "该网页由" + serviceName_ + "开发，向其提供以下权限即可继续操作";
  // Measured at the view's width less 60 with a height limit of 8000, so the text wraps and its
  // height is in effect unbounded.
  kovo::Size tipSize =
      kovo::TextMeasurer::shared()->boundingSize(tip, kovo::Font{kFontSize}, kovo::Size{width - 60, 8000});
  tipLabel_ = std::make_shared<kovo::Label>(
      kovo::Rect{(width - tipSize.width) / 2, 152, tipSize.width, tipSize.height});
  tipLabel_->setText(tip);
  tipLabel_->setFont(kovo::Font{kFontSize});
  tipLabel_->setTextColor(kovo::Color::white());
  tipLabel_->setTextAlignment(kovo::TextAlignment::kCenter);
  tipLabel_->setNumberOfLines(0);

  // The header ends 20 below the tip: a tip 40 high gives a header 212 high.
  const double headerHeight = 152 + tipSize.height + 20;
  auto header = std::make_shared<kovo::View>(kovo::Rect{0, 0, width, headerHeight});
  header->setBackgroundColor(kGreen);
  header->addSubview(protialView_);
  header->addSubview(tipLabel_);

  auto permission = std::make_shared<kovo::Label>(kovo::Rect{20, headerHeight + 20, width - 40, 30});
  permission->setText("获取你的公开信息（昵称，头像等)");
  permission->setFont(kovo::Font{kFontSize});

  const double gap = (width - 240) / 4;
  // With width 375: gap 33.75 and left 50.625, so cancel spans 204.375 to 324.375, leaving 50.625
  // on each side.
  const double left = ((width - 240) - gap) / 2;
  const double buttonsY = permission->frame().maxY() + 40;
  // shared_from_this needs the controller to be held by a shared_ptr already; the buttons and the
  // fetch keep it only weakly.
  std::weak_ptr<KVPublicServiceAuthorizationViewController> weak =
      std::static_pointer_cast<KVPublicServiceAuthorizationViewController>(shared_from_this());
  auto confirm = MakeButton({left, buttonsY, 120, 36}, kGreen, "确认登陆", [weak] {
    if (auto self = weak.lock()) self->onConfirmed();
  });
  auto cancel = MakeButton({left + 120 + gap, buttonsY, 120, 36}, kovo::Color::gray(), "取消登陆", [weak] {
    if (auto self = weak.lock()) self->onCanceled();
  });

  root->addSubview(header);
  root->addSubview(permission);
  root->addSubview(confirm);
  root->addSubview(cancel);

  // With no portrait address the image view stays empty.
  if (serviceProtialUrl_.empty()) return;
  std::string address = serviceProtialUrl_;
  kovo::DispatchQueue::global().async([weak, address] {
    // A synchronous request, run off the main queue so that the screen is not held up.
    kovo::HttpResult result = kovo::HttpClient::shared().getSynchronous(address);
    std::shared_ptr<const kovo::Image> image;
    if (result.ok() && result.response.isSuccess()) {
      if (std::optional<kovo::Image> decoded = kovo::Image::decode(result.response.body)) {
        image = std::make_shared<kovo::Image>(std::move(*decoded));
      }
    }
    if (!image) KV_LOG("public-service portrait not fetched: %s", result.description().c_str());
    kovo::DispatchQueue::main().async([weak, image] {
      // The image is null when the fetch or the decode failed.
      if (auto self = weak.lock()) self->protialView_->setImage(image);
    });
  });
}

void KVPublicServiceAuthorizationViewController::onConfirmed() { finish(true); }

void KVPublicServiceAuthorizationViewController::onCanceled() { finish(false); }

void KVPublicServiceAuthorizationViewController::finish(bool agreed) {
  // Moving the completion out and clearing it means a later tap finds no completion, so the
  // decision is reported once.
  Completion completion = std::move(completion_);
  completion_ = nullptr;
  // The completion is handed to the dismissal and runs from there with the chosen answer.
  dismissViewControllerAnimated(true, [completion, agreed] {
    if (completion) completion(agreed);
  });
}
