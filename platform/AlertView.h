#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AlertPanel.h"

namespace kovo {

class AlertView;

// Hears an alert view's buttons. Operations named as the shared convention
// names delegate selectors (the click is `alertView`).
class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  // A person clicked the button at `buttonIndex` (never called for a
  // dismissal by code).
  virtual void alertView(AlertView& /*alertView*/, int /*buttonIndex*/) {}
  // The alert went away, by a click or by code.
  virtual void alertViewDidDismissWithButtonIndex(AlertView& /*alertView*/,
                                                  int /*buttonIndex*/) {}
};

// A centred alert: title, message, a cancel button (index 0 when given)
// and other buttons after it, a tag to tell alerts apart, and subviews
// (an activity indicator, say). The delegate is held weakly; click and
// dismiss blocks may be used instead of or beside it (blocks first).
// Main thread only.
class AlertView : public AlertPanel {
 public:
  using Handler = std::function<void(AlertView&, int buttonIndex)>;

  AlertView(std::string title, std::string message,
            std::weak_ptr<AlertViewDelegate> delegate = {},
            std::optional<std::string> cancelButtonTitle = std::nullopt,
            std::vector<std::string> otherButtonTitles = {});

  std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<AlertViewDelegate> delegate) { delegate_ = std::move(delegate); }
  void setClickHandler(Handler handler) { clickHandler_ = std::move(handler); }
  void setDismissHandler(Handler handler) { dismissHandler_ = std::move(handler); }
  // The index of the first button after the cancel button, or -1.
  int firstOtherButtonIndex() const { return firstOther_; }

  // The alert views on screen, bottom first; the top one, or null.
  static std::vector<std::shared_ptr<AlertView>> visibleAlerts();
  static std::shared_ptr<AlertView> topAlert();

 protected:
  void notifyClicked(int index) override;
  void notifyDismissed(int index) override;

 private:
  std::weak_ptr<AlertViewDelegate> delegate_;
  Handler clickHandler_;
  Handler dismissHandler_;
  int firstOther_ = -1;
};

}  // namespace kovo
