#pragma once

#include <string>

#include "core/client/CCommand.h"

namespace KovoCloud {

class PublishAckListener;

// Publishes one outgoing message (an UpStreamMessage) on the topic and QoS
// its CMessageArgs chose, then records the result on the stored row (sent
// status 30 with the server time, or 20) and, once it is recorded, tells
// the listener (KCloudClient::WriteSendResult). A message whose arguments
// name the user it was made for goes out only as that user, and so does
// one that names none while a user's store is open (the store that holds
// its row): while a login is unanswered it waits for its answer; when
// another user, or none, is signed in then, or it has waited as long as a
// login may take, it is refused with 30001 and its row, in its own user's
// store only, reads failed. Any message made while such messages wait goes
// out after them (CHeldSends).
class CMessageCommand : public CCommand {
 public:
  CMessageCommand() = default;
  ~CMessageCommand() override { listener_ = nullptr; }

  void Encode() override;
  void Decode() override {}
  void Notify() override;
  void SetArgs(void* record) override;  // a CMessageArgs

 private:
  std::string targetId_;
  int32_t category_ = 0;
  std::string topic_;
  int32_t qos_ = 0;
  std::string objectName_;
  std::string content_;
  std::string pushText_;
  std::string pushData_;
  int32_t typeFlags_ = 0;
  int64_t localMessageId_ = 0;
  std::string senderId_;  // the user whose store holds the row
  bool bound_ = false;    // it goes out only as senderId_
  PublishAckListener* listener_ = nullptr;
};

}  // namespace KovoCloud
