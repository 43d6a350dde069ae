#pragma once

#include <memory>

#include "app/PassTrendValueDelegate.h"
#include "platform/ViewController.h"

// The photo and face-check screen that the page commands "camera",
// "face2scan", "faceloc", "facelocNg", "facecheck" and "facecheckdai" push.
// A confirmed check posts one of "RegisterCompletionNotification" and
// "RegisterCompletionNotification2" to "...5" (user info "value"). The
// camera screen itself comes with the capture screens.
class CustomTakePhotoViewController : public kovo::ViewController {
 public:
  // Set by the root screen before the push; nothing calls it.
  std::weak_ptr<PassTrendValueDelegate> trendDelegate;
};
