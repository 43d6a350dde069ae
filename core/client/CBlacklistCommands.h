#pragma once

#include <cstdint>
#include <string>

#include "core/client/CCommand.h"

namespace KovoCloud {

class BizAckListener;
class BlacklistInfoListener;
class PublishAckListener;
class PushSettingListener;

// The user's blacklist and notification quiet hours, both kept by the
// server: each command sends one QUERY with QoS 1, writes nothing locally,
// tells its listener once and deletes itself. Encode runs on the posting
// thread; the answer and the listener call on the channel's work thread.

// Adds ("addBlack") or removes ("rmBlack") one user; the body carries the
// user, the request's target is the own user id.
template <bool kAdd>
class CBlacklistUpdateCommand : public CCommand {
 public:
  ~CBlacklistUpdateCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override {}
  void Notify() override;
  void SetArgs(void* record) override;  // a CBlacklistArgs

 private:
  std::string listedUserId_;  // the user added or removed
  PublishAckListener* listener_ = nullptr;
};

using CAddBlacklistCommand = CBlacklistUpdateCommand<true>;
using CRemoveBlacklistCommand = CBlacklistUpdateCommand<false>;

// Whether one user is blacklisted ("blackStat"): status 1 is reported as
// (0, 101), status 0 as (0, 0), a failure as (status, 0).
class CBlacklistStatusCommand : public CCommand {
 public:
  ~CBlacklistStatusCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override {}
  void Notify() override;
  void SetArgs(void* record) override;  // a CBlacklistArgsEx

 private:
  std::string listedUserId_;  // the user added, removed or asked about
  BizAckListener* listener_ = nullptr;
};

// The whole blacklist ("getBlack"): the ids joined by "\n", cut at the
// first empty entry; null for an empty list.
class CBlacklistInfoCommand : public CCommand {
 public:
  ~CBlacklistInfoCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override;
  void Notify() override;
  void SetArgs(void* record) override;  // a CBlacklistInfoArgs

 private:
  std::string ids_;
  BlacklistInfoListener* listener_ = nullptr;
};

// Sets the quiet hours ("addUnpush"): start time text and minutes.
class CAddPushSettingCommand : public CCommand {
 public:
  ~CAddPushSettingCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override {}
  void Notify() override;
  void SetArgs(void* record) override;  // a CAddPushSettingArgs

 private:
  std::string startTime_;
  int32_t minutes_ = 0;
  PublishAckListener* listener_ = nullptr;
};

// Removes the quiet hours ("delUnpush").
class CRemovePushSettingCommand : public CCommand {
 public:
  ~CRemovePushSettingCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override {}
  void Notify() override;
  void SetArgs(void* record) override;  // a CRemovePushSettingArgs

 private:
  PublishAckListener* listener_ = nullptr;
};

// Reads the quiet hours ("qryUnpush"): ("", 0) when none are set.
class CQueryPushSettingCommand : public CCommand {
 public:
  ~CQueryPushSettingCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override;
  void Notify() override;
  void SetArgs(void* record) override;  // a CQueryPushSettingArgs

 private:
  PushSettingListener* listener_ = nullptr;
  std::string startTime_;
  int32_t period_ = 0;
};

}  // namespace KovoCloud
