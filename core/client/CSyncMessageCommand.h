#pragma once

#include <cstdint>

#include "core/client/CCommand.h"

namespace KovoCloud {

// Pulls the messages waiting on the server since the stored sync time
// ("pullMsg") of the user it is made for, stores them in that user's store
// only, moves the sync time only once every message of the answer is
// saved, and queues them for the listener with the count still
// to come, 10 ms apart. The pull ends (KCloudClient::EndPull: no pull runs,
// a queued notification is pulled) after its last delivery, on the delivery
// thread, unless a newer pull has started meanwhile; an answer that cannot
// be stored, and an error, end it at once.
class CSyncMessageCommand : public CCommand {
 public:
  void Encode() override;
  void Decode() override;
  void Notify() override;
  void SetArgs(void* record) override;  // a CSyncMessageArgs

 private:
  // The pull's number (KCloudClient::SyncMessage).
  uint64_t pull_ = 0;
  // Decode handed the end of the pull to the delivery.
  bool endsWithDelivery_ = false;
};

}  // namespace KovoCloud
