#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVContentClass.h"

// The voice-call package's signalling contents: a call offered, accepted
// and ended. Flag 0: they are never stored or counted, and never sound or
// notify. JSON: "callId" and "extra", each when set.
class KVVoIPCallContent : public KVMessageContent {
 public:
  std::optional<std::vector<uint8_t>> encode() const override;
  void decodeWithData(const std::optional<std::vector<uint8_t>>& data) override;

  std::optional<std::string> callId;
  std::optional<std::string> extra;
};

// "KV:VoipCallMsg": the caller offers a call.
class KVVoIPCallMessage : public KVVoIPCallContent {
 public:
  static std::string getObjectName() { return "KV:VoipCallMsg"; }
  static unsigned long persistentFlag() { return 0; }
  KV_CONTENT_CLASS_OF(KVVoIPCallMessage)
};

// "KV:VoipAcceptMsg": the callee accepts.
class KVVoIPAcceptMessage : public KVVoIPCallContent {
 public:
  static std::string getObjectName() { return "KV:VoipAcceptMsg"; }
  static unsigned long persistentFlag() { return 0; }
  KV_CONTENT_CLASS_OF(KVVoIPAcceptMessage)
};

// "KV:VoipFinishMsg": either side ends the call.
class KVVoIPFinishMessage : public KVVoIPCallContent {
 public:
  static std::string getObjectName() { return "KV:VoipFinishMsg"; }
  static unsigned long persistentFlag() { return 0; }
  KV_CONTENT_CLASS_OF(KVVoIPFinishMessage)
};
