#pragma once

#include <memory>

#include "platform/ViewController.h"

namespace kovo {
class Button;
}

// The demo menu that the demo alert of the page command "login" (and the
// demo page's first button) push. Titled "Demo"; its three buttons open
// the demo page, the photo screen and the scanner screen. Main thread only.
class DorvanViewController : public kovo::ViewController {
 public:
  void viewDidLoad() override;

  // Pushes a new demo page screen.
  void btnOne();
  // Pushes a new photo screen; nothing observes its completion, so a
  // confirmed check there loads no result page.
  void btnTwo();
  // Pushes a new scanner screen.
  void btnThree();

 private:
  void push(const std::shared_ptr<kovo::ViewController>& screen);
};
