#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/PassTrendValueDelegate.h"
#include "app/PhotoCheckRules.h"
#include "platform/AlertView.h"
#include "platform/Geometry.h"
#include "platform/Image.h"
#include "platform/ImagePickerController.h"
#include "platform/Json.h"
#include "platform/ViewController.h"

class DropDown1;
class ImagePickerScreen;
namespace kovo {
class Button;
class ImageView;
class SegmentedControl;
class View;
}  // namespace kovo

// The photo and face-check screen that the page commands "camera",
// "face2scan", "faceloc", "facelocNg", "facecheck" and "facecheckdai" push.
// It presents the camera at once with its overlay (camera choice, shutter,
// cancel) and the student-number drop-down (tag kStudentListTag) on the
// picker's view, uploads every photo with the class and the chosen number
// in the mode the user defaults select, and shows the platform's verdict.
// Confirming a passed check posts one of "RegisterCompletionNotification"
// and "RegisterCompletionNotification2" to "...5" (user info "value") and
// closes the screen; on any other verdict the camera stays open. Main
// thread only, HTTP completions included.
class CustomTakePhotoViewController : public kovo::ViewController,
                                      public kovo::ImagePickerControllerDelegate,
                                      public kovo::AlertViewDelegate {
 public:
  // The drop-down of student numbers is found by this tag.
  static constexpr int kStudentListTag = 91;
  // The live picture is shown enlarged by this factor.
  static constexpr double kCameraViewScale = 1.24299;
  // Photos are sent at a third of their size, as JPEG of this quality.
  static constexpr double kJpegQuality = 0.1;

  CustomTakePhotoViewController() = default;
  ~CustomTakePhotoViewController() override;

  // Set by the root screen before the push; nothing calls it.
  std::weak_ptr<PassTrendValueDelegate> trendDelegate;

  void viewDidLoad() override;

  // --- Overlay actions ------------------------------------------------------
  // Segment 0 chooses the front camera, any other the rear one.
  void cameraSelect(kovo::SegmentedControl& control);
  // The shutter: the picker takes a picture, which ends in the photo
  // callback.
  void takePicture();
  // Ends the check without a result: "qaid" is cleared, the camera and the
  // screen close.
  void cancelTakePicture();
  // Presents the camera again (with a new overlay). Without a camera it
  // logs "no" and, where there is a photo library (the desktop's image-file
  // chooser), takes the picture from there instead.
  void takePic();

  // --- Picker and alerts ----------------------------------------------------
  void imagePickerController(kovo::ImagePickerController& picker,
                             const kovo::PickedMedia& media) override;
  void imagePickerControllerDidCancel(kovo::ImagePickerController& picker) override;
  void alertView(kovo::AlertView& alertView, int buttonIndex) override;

  // The image drawn into a new picture of `size` (rounded to whole points).
  static kovo::Image imageWithImage(const kovo::Image& image, kovo::Size size);

  // --- State, for the screen layer and tests ------------------------------
  const std::shared_ptr<kovo::AlertView>& myAlert() const { return myAlert_; }
  const std::shared_ptr<kovo::ImagePickerController>& imagePikerViewController() const {
    return imagePikerViewController_;
  }
  // The picker shown as a screen; its view is the picker's view.
  const std::shared_ptr<ImagePickerScreen>& pickerScreen() const { return pickerScreen_; }
  std::shared_ptr<kovo::Button> takePictureButton() const { return takePictureButton_.lock(); }
  std::shared_ptr<kovo::ImageView> imgView() const { return imgView_.lock(); }
  std::shared_ptr<kovo::ImageView> imgView1() const { return imgView1_.lock(); }
  // The drop-down whose text is the number of the next upload: the last
  // view tagged kStudentListTag on the picker's view, else on the screen's
  // own view (where it is without a camera); null when none.
  std::shared_ptr<DropDown1> studentList();
  bool isUploading() const { return uploading_; }

 private:
  // Asks the platform for the class's student numbers (the student's own
  // with `forStudent`), shown in a drop-down when they come.
  void requestStudentList(bool withCamera, bool forStudent);
  void showStudentList(const kovo::Json& list, bool withCamera);
  // Sets the picker up for the camera, gives it a new overlay and presents
  // it.
  void presentCamera(bool scaleCameraView);
  // Builds the overlay over the camera picture and wires its controls.
  std::shared_ptr<kovo::View> loadOverlay();
  // A picture from the photo library, handled as a photo; nothing when
  // there is no library.
  void pickFromLibrary();
  void upload(const kovo::Image& photo, const std::string& number);
  void uploadFinished(PhotoCheckRules::Mode mode, const kovo::Json& reply);
  void uploadFailed(const std::string& error);
  void showAlert(const std::string& title, const std::string& button, int tag);
  // Takes the picker and this screen away.
  void close();

  std::shared_ptr<kovo::AlertView> myAlert_;
  std::shared_ptr<kovo::View> overlayView_;  // held until the picker has it
  std::weak_ptr<kovo::Button> takePictureButton_;
  std::weak_ptr<kovo::ImageView> imgView_;
  std::weak_ptr<kovo::ImageView> imgView1_;
  std::shared_ptr<kovo::ImagePickerController> imagePikerViewController_;
  std::shared_ptr<ImagePickerScreen> pickerScreen_;
  bool uploading_ = false;
};
