#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/MessageComposeViewController.h"

namespace kovo {

// The Linux desktop's sender of text messages: a message goes to the
// program the desktop has for "sms:" addresses, as
// "sms:<recipients>?body=<text>" opened through UrlOpener::shared()
// (xdg-open on the desktop). Whether the desktop has such a program is
// asked of `xdg-mime query default x-scheme-handler/sms` (run as a child
// process through an argument vector, never a shell) at each canSend(),
// which waits for its answer at most `queryTimeout`. Main thread only.
class XdgTextMessageSender : public MessageComposeViewController::Sender {
 public:
  // The person waits for the answer (the composer asks as they tap): a few
  // seconds, far longer than the query takes on a desktop in use.
  static constexpr std::chrono::milliseconds kDefaultQueryTimeout{5000};

  // `queryProgram` is looked up on PATH when it has no "/".
  explicit XdgTextMessageSender(std::string queryProgram = "xdg-mime",
                                std::chrono::milliseconds queryTimeout = kDefaultQueryTimeout)
      : queryProgram_(std::move(queryProgram)), queryTimeout_(queryTimeout) {}

  bool canSend() override;
  bool send(const std::vector<std::string>& recipients, const std::string& body) override;

 private:
  std::string queryProgram_;
  std::chrono::milliseconds queryTimeout_;
};

}  // namespace kovo
