#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ViewController.h"

namespace kovo {

class MessageComposeViewController;

enum class MessageComposeResult { kCancelled, kSent, kFailed };

// Hears how a text message composer ended. Named as the shared convention
// names delegate selectors.
class MessageComposeViewControllerDelegate {
 public:
  virtual ~MessageComposeViewControllerDelegate() = default;
  virtual void messageComposeViewController(MessageComposeViewController& controller,
                                            MessageComposeResult result) = 0;
};

// The text message composer: recipients and a body prepared by the app,
// shown as a presented screen; the person sends or cancels, and the
// delegate (held weakly) hears the result and dismisses the composer.
// This machine cannot send text messages by itself: canSendText() is false
// unless the host (or a test) says a sender exists, and a host without one
// shows no composer. Main thread only.
class MessageComposeViewController : public ViewController {
 public:
  static bool canSendText();
  static void setCanSendText(bool canSend);

  const std::vector<std::string>& recipients() const { return recipients_; }
  void setRecipients(std::vector<std::string> recipients) { recipients_ = std::move(recipients); }
  const std::string& body() const { return body_; }
  void setBody(std::string body) { body_ = std::move(body); }

  std::shared_ptr<MessageComposeViewControllerDelegate> messageComposeDelegate() const {
    return delegate_.lock();
  }
  void setMessageComposeDelegate(std::weak_ptr<MessageComposeViewControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  // The person's choice (from the host, or a test): tells the delegate.
  void finishWithResult(MessageComposeResult result);

 private:
  std::vector<std::string> recipients_;
  std::string body_;
  std::weak_ptr<MessageComposeViewControllerDelegate> delegate_;
};

}  // namespace kovo
