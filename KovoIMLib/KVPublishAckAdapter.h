#pragma once

#include <functional>

#include "KovoIMLib/KVConnectionStatus.h"
#include "KovoIMLib/KVListenerAdapter.h"
#include "core/client/Listeners.h"

// One-shot adapter of a publish acknowledgement whose success carries
// nothing: status 0 calls the success callback, any other status the error
// callback with it. Runs on the channel's work thread, or on the caller's
// for an at-once refusal.
class KVPublishAckAdapter : public KVOneShotListener<KovoCloud::PublishAckListener> {
 public:
  using Success = std::function<void()>;
  using Error = std::function<void(KVErrorCode code)>;

  KVPublishAckAdapter(Success success, Error error)
      : success_(std::move(success)), error_(std::move(error)) {}

  void OnAck(int32_t status) override {
    if (status == 0) {
      KVCall(success_);
    } else {
      KVCall(error_, status);
    }
    finish();
  }

 private:
  const Success success_;
  const Error error_;
};

// The operations' adapters, all of this one kind.
using KVOperationAckListener = KVPublishAckAdapter;              // discussion rename
using KVSetInviteStatusListener = KVPublishAckAdapter;           // discussion invitations
using KVGroupOperationListener = KVPublishAckAdapter;            // group sync, join, quit
using KVChatRoomOperationListener = KVPublishAckAdapter;         // chat-room join, quit
using KVBlackListOperationListener = KVPublishAckAdapter;        // blacklist add, remove
using KVPublishAckPushSettiongOperationListener = KVPublishAckAdapter;  // quiet hours
using KVSetUserDataListener = KVPublishAckAdapter;               // user data upload
using KVPublicServiceSubscribeListener = KVPublishAckAdapter;    // (un)subscribe
