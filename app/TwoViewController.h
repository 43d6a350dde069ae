#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ImagePickerController.h"
#include "platform/ViewController.h"

class ImagePickerScreen;
namespace kovo {
class ImageView;
}

// A test screen left from the app's early trials (nothing opens it): a
// log-in by GET or POST and a photo upload against the platform's test
// endpoints "/test/login" and "/test/upload". Its password is the setting
// YXQUOV_DEMO_PASSWORD; without it the screen sends nothing. Main thread
// only.
class TwoViewController : public kovo::ViewController,
                          public kovo::ImagePickerControllerDelegate {
 public:
  void viewDidLoad() override;

  // The log-in as a GET with the parameters in the query, or as a form POST.
  void goGet();
  void goPost();
  // Asks where the photo comes from: "照相", "我的相册" or "取消".
  void goPic();
  void takePhoto();
  void LocalPhoto();
  // Uploads the photo bytes as "touxiang.png".
  void upLoadPic(const std::vector<uint8_t>& data);

  void imagePickerController(kovo::ImagePickerController& picker,
                             const kovo::PickedMedia& media) override;
  void imagePickerControllerDidCancel(kovo::ImagePickerController& picker) override;

  // Shows the chosen photo.
  std::shared_ptr<kovo::ImageView> choosePic() const { return choosePic_.lock(); }
  const std::shared_ptr<ImagePickerScreen>& pickerScreen() const { return pickerScreen_; }

 private:
  // The password setting, or none (with a log line) when it is not given.
  static std::optional<std::string> password();
  void showPicker(kovo::ImagePickerController::SourceType source);

  std::weak_ptr<kovo::ImageView> choosePic_;
  std::shared_ptr<ImagePickerScreen> pickerScreen_;
};
