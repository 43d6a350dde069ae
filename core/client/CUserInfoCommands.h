#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/client/CCommand.h"
#include "core/store/Records.h"

namespace KovoCloud {

class CreateDiscussionListener;
class DiscussionInfoListener;
class PublishAckListener;
class UserInfoListener;

// Server operations on users and discussions (a discussion is a
// conversation of category 2). Each sends one QUERY (the creation two),
// writes the store on success, tells its listener once (when one is set)
// and deletes itself. The store writes do not check that the store is open:
// on a closed store they fail there and the listener still hears the
// server's result. Encode of the first query runs on the posting thread;
// everything after it on the channel's work thread.

// One user's name and portrait ("userInf"), stored as a user row.
class CUserInfoCommand : public CCommand {
 public:
  ~CUserInfoCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override;
  void Notify() override;
  // A CUserInfoArgs; an empty id asks for the own user. After SetSocket.
  void SetArgs(void* record) override;

 private:
  std::string targetUserId_;
  int32_t category_ = 1;
  CUserRecord result_;
  UserInfoListener* listener_ = nullptr;
};

// One discussion's row ("dizInf"), stored; a refusal (20406, 20407) is also
// recorded on the discussion's conversation.
class CDiscussionInfoCommand : public CCommand {
 public:
  ~CDiscussionInfoCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override;
  void Notify() override;
  // A CDiscussionInfoArgs; an empty id asks for the own user id. After
  // SetSocket.
  void SetArgs(void* record) override;

 private:
  std::string discussionId_;
  int32_t category_ = 0;  // kept, not sent
  CDiscussionRecord result_;
  DiscussionInfoListener* listener_ = nullptr;
};

class CQuitDiscussionCommand : public CCommand {
 public:
  ~CQuitDiscussionCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override {}
  void Notify() override;
  void SetArgs(void* record) override;  // a CQuitDiscussionArgs

 private:
  std::string discussionId_;
  PublishAckListener* listener_ = nullptr;
};

class CRenameDiscussionCommand : public CCommand {
 public:
  ~CRenameDiscussionCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override {}
  void Notify() override;
  void SetArgs(void* record) override;  // a CRenameDiscussionArgs

 private:
  std::string discussionId_;
  std::string name_;
  PublishAckListener* listener_ = nullptr;
};

class CRemoveMemberDiscussionCommand : public CCommand {
 public:
  ~CRemoveMemberDiscussionCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override {}
  void Notify() override;
  void SetArgs(void* record) override;  // a CRemoveMemberDiscussionArgs

 private:
  std::string discussionId_;
  std::string memberId_;
  PublishAckListener* listener_ = nullptr;
};

class CInviteStatusDiscussionCommand : public CCommand {
 public:
  ~CInviteStatusDiscussionCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override {}
  void Notify() override;
  void SetArgs(void* record) override;  // a CInviteStatusDiscussionArgs

 private:
  std::string discussionId_;
  int32_t inviteStatus_ = 0;
  PublishAckListener* listener_ = nullptr;
};

class CInviteMemberDiscussionCommand : public CCommand {
 public:
  ~CInviteMemberDiscussionCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override {}
  void Notify() override;
  void SetArgs(void* record) override;  // a CInviteMemberDiscussionArgs

 private:
  std::string discussionId_;
  std::vector<std::string> userIds_;
  PublishAckListener* listener_ = nullptr;
};

// Creates a discussion ("crDiz", whose answer names the new id) and invites
// its members ("invtDiz") with one object; the listener hears once, after
// the second step (or after a failed first step). The local row, with the
// own user first among the members, is written only after both succeeded.
class CCreateInviteDiscussionCommand : public CCommand {
 public:
  ~CCreateInviteDiscussionCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override;
  void Notify() override;
  void SetArgs(void* record) override;  // a CCreateInviteDiscussionArgs

 private:
  std::string name_;
  std::string discussionId_;
  std::vector<std::string> userIds_;
  CreateDiscussionListener* listener_ = nullptr;
  bool answered_ = false;
  int32_t step_ = 0;  // 0 create, 1 invite
};

}  // namespace KovoCloud
