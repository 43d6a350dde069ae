#include "platform/MessageComposeViewController.h"

namespace kovo {
namespace {

bool g_canSendText = false;

}  // namespace

bool MessageComposeViewController::canSendText() { return g_canSendText; }

void MessageComposeViewController::setCanSendText(bool canSend) { g_canSendText = canSend; }

void MessageComposeViewController::finishWithResult(MessageComposeResult result) {
  std::shared_ptr<ViewController> keep = shared_from_this();
  if (std::shared_ptr<MessageComposeViewControllerDelegate> delegate = delegate_.lock()) {
    delegate->messageComposeViewController(*this, result);
  }
}

}  // namespace kovo
