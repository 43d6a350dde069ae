#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ViewController.h"

namespace kovo {
class ImageView;
class Label;
}  // namespace kovo

// The prompt that asks the user whether a public service may have the
// user's public details: the service's portrait and name in a green header,
// the permission asked for, and the buttons "确认登陆" and "取消登陆", which
// react on touch down. Either button dismisses the prompt and then calls
// the completion once, with true for confirm. Main thread only.
class KVPublicServiceAuthorizationViewController : public kovo::ViewController {
 public:
  using Completion = std::function<void(bool agreed)>;

  KVPublicServiceAuthorizationViewController(std::string serviceName, std::string serviceProtialUrl,
                                             Completion comletion);

  // Lays the prompt out for the root view's width and starts fetching the
  // portrait (http or https) on the global queue.
  void viewDidLoad() override;

  void onConfirmed();
  void onCanceled();

  const std::string& serviceName() const { return serviceName_; }
  const std::string& serviceProtialUrl() const { return serviceProtialUrl_; }
  const std::shared_ptr<kovo::ImageView>& protialView() const { return protialView_; }
  const std::shared_ptr<kovo::Label>& tipLabel() const { return tipLabel_; }

 private:
  void finish(bool agreed);

  Completion completion_;
  std::string serviceName_;
  std::string serviceProtialUrl_;
  std::shared_ptr<kovo::ImageView> protialView_;
  std::shared_ptr<kovo::Label> tipLabel_;
};
