#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Button.h"

// A titled button whose events call a member of a screen. The button holds
// the screen weakly (the screen's view holds the button). Main thread only.
template <typename Screen>
std::shared_ptr<kovo::Button> ActionButton(kovo::Rect frame, std::string title,
                                           const std::shared_ptr<Screen>& screen,
                                           void (Screen::*action)(),
                                           uint32_t events = kovo::kControlEventTouchUpInside) {
  auto button = std::make_shared<kovo::Button>(frame);
  button->setTitle(std::move(title));
  std::weak_ptr<Screen> weakScreen = screen;
  button->addTarget(
      [weakScreen, action](kovo::Control&) {
        if (auto target = weakScreen.lock()) ((*target).*action)();
      },
      events);
  return button;
}
