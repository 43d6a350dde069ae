/*
 * Holds a text message composer's recipients, body and weak delegate, and routes the outcome to
 * that delegate through finishWithResult. A process-wide sender, once installed with setSender,
 * answers canSendText and is handed the message on the main queue when the composer first appears.
 * Without a sender, canSendText reports the flag set by setCanSendText.
 */
#include "platform/MessageComposeViewController.h"

#include "platform/DispatchQueue.h"
#include "platform/UrlEncoding.h"

namespace kovo {
namespace {

bool g_canSendText = false;

// Allocated once and never freed, so the slot stays usable even while other statics are being
// destroyed.
std::shared_ptr<MessageComposeViewController::Sender>& TheSender() {
  static auto* sender = new std::shared_ptr<MessageComposeViewController::Sender>();
  return *sender;
}

}  // namespace

bool MessageComposeViewController::canSendText() {
  // An installed sender replaces the flag entirely; the flag only matters while no sender is set.
  if (const std::shared_ptr<Sender>& sender = TheSender()) return sender->canSend();
  return g_canSendText;
}

void MessageComposeViewController::setCanSendText(bool canSend) { g_canSendText = canSend; }

void MessageComposeViewController::setSender(std::shared_ptr<Sender> sender) { TheSender() = std::move(sender); }

std::string MessageComposeViewController::textMessageAddress(const std::vector<std::string>& recipients,
                                                             const std::string& body) {
  std::string address = "sms:";
  for (size_t i = 0; i < recipients.size(); ++i) {
    if (i > 0) address += ",";
    const std::string& recipient = recipients[i];
    // A number's leading "+" stays as it is; everything else is encoded.
    const bool plus = !recipient.empty() && recipient[0] == '+';
    // Example: "+15550100" adds "+" and then the encoding of "15550100". An empty recipient adds
    // the encoding of an empty string.
    address += (plus ? "+" : "") + UrlEncoding::percentEncode(plus ? recipient.substr(1) : recipient);
  }
  return address + "?body=" + UrlEncoding::percentEncode(body);
}

void MessageComposeViewController::finishWithResult(MessageComposeResult result) {
  // Holds the controller so *this stays valid through the delegate call, even if the delegate
  // drops the last reference. This requires the controller to be owned by a shared_ptr.
  std::shared_ptr<ViewController> keep = shared_from_this();
  if (std::shared_ptr<MessageComposeViewControllerDelegate> delegate = delegate_.lock()) {
    delegate->messageComposeViewController(*this, result);
  }
}

void MessageComposeViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  std::shared_ptr<Sender> sender = TheSender();
  // Only the first appearance while a sender is installed hands the message on; later appearances
  // do nothing more.
  if (!sender || handedOn_) return;
  handedOn_ = true;
  // After the presentation has ended: the delegate dismisses the composer.
  std::weak_ptr<MessageComposeViewController> weak =
      std::static_pointer_cast<MessageComposeViewController>(shared_from_this());
  // The task keeps the sender captured now, so a later setSender does not change it. It holds the
  // composer weakly, so a composer released before the task runs is skipped.
  DispatchQueue::main().async([weak, sender] {
    std::shared_ptr<MessageComposeViewController> composer = weak.lock();
    if (!composer) return;
    const bool sent = sender->send(composer->recipients(), composer->body());
    composer->finishWithResult(sent ? MessageComposeResult::kSent : MessageComposeResult::kFailed);
  });
}

}  // namespace kovo
