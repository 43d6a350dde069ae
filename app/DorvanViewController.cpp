/*
 * Builds the demo menu as three buttons stacked down the middle of a white view. Each button is
 * bound to a member function that pushes a new screen onto the navigation controller.
 */
#include "app/DorvanViewController.h"

#include "app/ActionButton.h"
#include "app/CustomTakePhotoViewController.h"
#include "app/OneViewController.h"
#include "app/ScanningViewController.h"
#include "platform/NavigationController.h"
#include "platform/View.h"

void DorvanViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  setTitle("Demo");
  const std::shared_ptr<kovo::View>& root = view();
  root->setBackgroundColor(kovo::Color::white());
  auto self = std::static_pointer_cast<DorvanViewController>(shared_from_this());
  // Each entry pairs a title with a member-function pointer, and ActionButton calls that member on
  // self when its button is pressed.
  const struct {
    const char* title;
    void (DorvanViewController::*action)();
  } kButtons[] = {{"演示网页", &DorvanViewController::btnOne},
                  {"拍照", &DorvanViewController::btnTwo},
                  {"扫一扫", &DorvanViewController::btnThree}};
  // Buttons sit 64 apart at y 100, 164 and 228, and each is 160 wide, centred at x = (width − 160)
  // / 2.
  double y = 100;
  for (const auto& entry : kButtons) {
    root->addSubview(ActionButton(kovo::Rect{(root->frame().width - 160) / 2, y, 160, 44}, entry.title,
                                  self, entry.action));
    y += 64;
  }
}

void DorvanViewController::push(const std::shared_ptr<kovo::ViewController>& screen) {
  // Without a navigation controller, a button press does nothing.
  if (std::shared_ptr<kovo::NavigationController> navigation = navigationController()) {
    navigation->pushViewController(screen, true);
  }
}

void DorvanViewController::btnOne() { push(std::make_shared<OneViewController>()); }

void DorvanViewController::btnTwo() { push(std::make_shared<CustomTakePhotoViewController>()); }

void DorvanViewController::btnThree() { push(std::make_shared<ScanningViewController>()); }
