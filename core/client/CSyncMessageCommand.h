#pragma once

#include "core/client/CCommand.h"

namespace KovoCloud {

// Pulls the messages waiting on the server since the stored sync time
// ("pullMsg"), stores them, delivers them with the count still to come and
// moves the sync time only once every message of the answer is saved.
class CSyncMessageCommand : public CCommand {
 public:
  void Encode() override;
  void Decode() override;
  void Notify() override;
  void SetArgs(void*) override {}
};

}  // namespace KovoCloud
