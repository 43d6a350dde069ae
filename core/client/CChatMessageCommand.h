#pragma once

#include <atomic>
#include <cstdint>

#include "core/client/CCommand.h"

namespace KovoCloud {

// Pulls the messages of the joined chat room ("chrmPull"). It sits in the
// client's list of chat-room pulls from Encode to Notify; a cancelled pull
// (the room was joined anew or left) stores and delivers nothing, and its
// messages already queued for the listener stop at the cancel.
class CChatMessageCommand : public CCommand {
 public:
  // Sets the cancelled flag; any thread.
  void Cancel() override;
  void Encode() override;
  void Decode() override;
  void Notify() override;
  void SetArgs(void* record) override;  // a CChatMessageArgs

  bool IsCancelled() const { return cancelled_; }

 private:
  int64_t syncTime_ = 0;
  int32_t count_ = 0;
  std::atomic<bool> cancelled_{false};
  // The chat-pull epoch the pull was sent in.
  uint64_t epoch_ = 0;
};

}  // namespace KovoCloud
