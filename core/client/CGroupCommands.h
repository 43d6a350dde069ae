#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/client/CCommand.h"
#include "core/store/Records.h"

namespace KovoCloud {

class BizAckListener;
class PublishAckListener;

// Group membership, chat-room presence and notification blocking. Each
// command sends QUERYs with QoS 0, keeps the store in step with a successful
// answer and tells its listener once (when one is set), then deletes itself.
// Encode of the first request runs on the posting thread; answers, store
// writes and listener calls on the channel's work thread.

// Tells the server the user's whole group list: first only an MD5 digest of
// the ids ("uGcmpr"); the list itself ("pGrps") only when the server's copy
// differs. The store's groups are replaced only after "pGrps" succeeded.
class CSyncGroupCommand : public CCommand {
 public:
  ~CSyncGroupCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override;
  void Notify() override;
  void SetArgs(void* record) override;  // a CGroupArgs

 private:
  std::vector<CGroupRecord> groups_;
  std::vector<std::string> keepIds_;
  PublishAckListener* listener_ = nullptr;
  bool matched_ = false;
  int32_t phase_ = 0;  // 0 digest comparison, 1 full list
};

// Joins ("joinGrp") or leaves ("exitGrp") one group; the store row follows
// a success while the store is open. The two differ only in method and
// store operation.
template <bool kJoin>
class CGroupMembershipCommand : public CCommand {
 public:
  ~CGroupMembershipCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override {}
  void Notify() override;
  void SetArgs(void* record) override;  // a CGroupArgs

 private:
  std::vector<CGroupRecord> groups_;
  PublishAckListener* listener_ = nullptr;
};

using CJoinGroupCommand = CGroupMembershipCommand<true>;
using CQuitGroupCommand = CGroupMembershipCommand<false>;

// What joining and leaving a chat room share: the room, its category, the
// message count of the join's first pull and the listener, and the query
// ("page" 0) that names the room.
class CChatRoomCommand : public CCommand {
 public:
  ~CChatRoomCommand() override { listener_ = nullptr; }
  void Decode() override {}
  void SetArgs(void* record) override;  // a CChatRoomArgs

 protected:
  void SendRoomQuery(const char* method);

  std::string chatRoomId_;
  int32_t category_ = 0;
  int32_t messageCount_ = 0;
  PublishAckListener* listener_ = nullptr;
};

// Joins a chat room ("joinChrm"). The room's local conversation and
// messages are cleared before the request goes out, whatever the answer; a
// success makes the room current, cancels older room pulls and starts a
// new pull of `messageCount` messages.
class CJoinChatRoomCommand : public CChatRoomCommand {
 public:
  void Encode() override;
  void Notify() override;
};

// Leaves a chat room ("exitChrm"). A success clears the room the client
// holds as current (not necessarily the one named in the request).
class CQuitChatRoomCommand : public CChatRoomCommand {
 public:
  void Encode() override;
  void Notify() override;
};

// Blocks, unblocks or queries notifications of one conversation. The
// stored flag is 100 for blocked, 1 for not blocked. A query that fails
// reports its code and leaves the stored flag as it was.
class CBlockPushCommand : public CCommand {
 public:
  ~CBlockPushCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override {}
  void Notify() override;
  void SetArgs(void* record) override;  // a CBlockPushArgs

  // The QUERY method of an operation code; "" for a code outside 0 to 5.
  static const char* MethodFor(int32_t operation);

 private:
  int32_t operation_ = -1;
  std::string targetId_;
  int32_t category_ = 0;
  std::string method_;
  BizAckListener* listener_ = nullptr;
};

}  // namespace KovoCloud
