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
//
// This machine cannot send text messages by itself. Where the host installs
// a sender (the desktop: its program for "sms:" addresses), canSendText()
// asks it, and a composer that appears hands its message to it and then
// finishes, on the main queue, with kSent (or kFailed when the message could
// not be handed on). Without a sender canSendText() is what setCanSendText
// set (false at first), and the person's choice comes from the host or a
// test through finishWithResult. Main thread only.
class MessageComposeViewController : public ViewController {
 public:
  // The host's way of sending a composed message.
  class Sender {
   public:
    virtual ~Sender() = default;
    // Whether a message can be sent now.
    virtual bool canSend() = 0;
    // Hands the message on; false when it could not be.
    virtual bool send(const std::vector<std::string>& recipients, const std::string& body) = 0;
  };

  static bool canSendText();
  static void setCanSendText(bool canSend);
  // Null takes the sender away.
  static void setSender(std::shared_ptr<Sender> sender);

  // "sms:<recipients>?body=<body>": the recipients joined by ",", each
  // recipient and the body percent-encoded ("+" kept in numbers).
  static std::string textMessageAddress(const std::vector<std::string>& recipients, const std::string& body);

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

  void viewDidAppear(bool animated) override;

 private:
  std::vector<std::string> recipients_;
  std::string body_;
  std::weak_ptr<MessageComposeViewControllerDelegate> delegate_;
  bool handedOn_ = false;
};

}  // namespace kovo
