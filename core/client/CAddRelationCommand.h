#pragma once

#include <string>

#include "core/client/CCommand.h"

namespace KovoCloud {

// Tells the server about a conversation that storing a message has just
// created ("addRelation"); the result is only logged.
class CAddRelationCommand : public CCommand {
 public:
  void Encode() override;
  void Decode() override {}
  void Notify() override;
  void SetArgs(void* record) override;  // a CAddRelationArgs

 private:
  std::string targetId_;
  int32_t category_ = 0;
};

}  // namespace KovoCloud
