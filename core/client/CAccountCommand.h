#pragma once

#include "core/client/CCommand.h"

namespace KovoCloud {

// Refreshes the local list of followed public-service accounts after each
// connect ("pullMp"); sets the client's accounts-loaded flag when the list
// arrived and was read.
class CAccountCommand : public CCommand {
 public:
  void Encode() override;
  void Decode() override;
  void Notify() override;
  void SetArgs(void*) override {}

 private:
  bool decoded_ = false;
};

}  // namespace KovoCloud
