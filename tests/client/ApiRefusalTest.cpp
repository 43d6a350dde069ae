// The flat interface's own answers: refusals of asynchronous functions
// (null listener, bad arguments, no client) and the results of synchronous
// store functions while the store is closed. Nothing in this program opens
// the user's store, so it stays closed throughout.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/client/KovoCloudApi.h"
#include "tests/client/ApiListeners.h"
#include "tests/client/ClientFixture.h"

namespace KovoCloud {
namespace {

using testing::AnyListener;
using testing::Entry;
using testing::FakeTransport;
using testing::LogCapture;
using testing::TempHome;

// Short id and name, so both fields stay NUL-terminated.
const CGroupRecord kGroup = Entry("g1", "Group one");

// A group entry whose id fills its whole field, with no room for the NUL.
CGroupRecord UnterminatedEntry() {
  // Starts from a valid entry so name stays terminated. Then every byte of id is overwritten,
  // including the last one, which Entry had left zero.
  CGroupRecord entry = Entry("x");
  std::fill(std::begin(entry.id), std::end(entry.id), 'i');
  return entry;
}

// One asynchronous function: `good` calls it with acceptable arguments,
// `bad` (when set) with arguments it must refuse.
struct AsyncCase {
  // Printed with each failed expectation; names with a slash mark extra refusal checks for a
  // function listed just before.
  const char* name;
  // Null for entries that only test a refusal; tests that need a good call skip them.
  std::function<void(AnyListener*)> good;
  // Null when the function has no argument it can refuse.
  std::function<void(AnyListener*)> bad;
  // The single line the listener must record after bad, in AnyListener's format.
  const char* refusedBadly;     // answer to `bad`
  // Null whenever good is null.
  const char* refusedNoClient;  // answer to `good` without a client
};

// Static storage lets the capture-less lambdas refer to these arrays, and it keeps them alive for
// as long as any case may run.
std::vector<AsyncCase> AsyncCases() {
  static const CGroupRecord users[] = {Entry("u1"), Entry("u2")};
  static const CGroupRecord tooLong[] = {UnterminatedEntry()};
  static const char bytes[] = "abc";
  // The codes follow one pattern: 33003 for refused arguments and 33001 for no client, each sent
  // through the callback of that listener's interface. For example, GetBlacklistStatus answers
  // OnAck(-1,33003) and SetBlockPush answers OnAck(33003,0). The boundaries shown are a 512-char
  // token, a zero file size, 1440 or 0 push minutes against an accepted 1439, categories 9 and 0,
  // an empty target, and account category 1 against an accepted 7.
  return {
      {"ConnectTo", [](AnyListener* l) { ConnectTo("token", l); },
       [](AnyListener* l) { ConnectTo(nullptr, l); }, "OnConnectAck(33003,parameter invalid)",
       "OnConnectAck(33001,client uninitialized)"},
      {"ConnectTo/long token", nullptr,
       [](AnyListener* l) { ConnectTo(std::string(512, 't').c_str(), l); },
       "OnConnectAck(33003,parameter invalid)", nullptr},
      {"SendMessage",
       [](AnyListener* l) { SendMessage("t", 1, 3, "KV:TxtMsg", "{}", nullptr, nullptr, 0, l); },
       [](AnyListener* l) { SendMessage("t", 1, 3, nullptr, "{}", nullptr, nullptr, 0, l); },
       "OnAck(33003)", "OnAck(33001)"},
      {"SendMessage/no target", nullptr,
       [](AnyListener* l) {
         // A null target gets the same OnAck(33003) as a null object name.
         SendMessage(nullptr, 1, 3, "KV:TxtMsg", "{}", nullptr, nullptr, 0, l);
       },
       "OnAck(33003)", nullptr},
      {"SendFileWithUrl", [](AnyListener* l) { SendFileWithUrl("t", 1, 1, bytes, 3, l); },
       [](AnyListener* l) { SendFileWithUrl("t", 1, 1, bytes, 0, l); },
       "OnComplete(33003,Parameter error!)", "OnComplete(33001,client uninitialized)"},
      {"DownFileWithUrl", [](AnyListener* l) { DownFileWithUrl("t", 1, 1, "http://x/y", l); },
       [](AnyListener* l) { DownFileWithUrl("t", 1, 1, nullptr, l); },
       "OnComplete(33003,parameter invalid!)", "OnComplete(33001,client uninitialized)"},
      {"LoadHistoryMessage", [](AnyListener* l) { LoadHistoryMessage("t", 1, 0, 20, l); },
       [](AnyListener* l) { LoadHistoryMessage(nullptr, 1, 0, 20, l); }, "OnError(33003)",
       "OnError(33001)"},
      {"CreateInviteDiscussion", [](AnyListener* l) { CreateInviteDiscussion("n", users, 2, l); },
       [](AnyListener* l) { CreateInviteDiscussion(nullptr, users, 2, l); }, "OnError(33003)",
       "OnError(33001)"},
      {"CreateInviteDiscussion/unterminated id", nullptr,
       [](AnyListener* l) { CreateInviteDiscussion("n", tooLong, 1, l); }, "OnError(33003)",
       nullptr},
      {"InviteMemberToDiscussion",
       [](AnyListener* l) { InviteMemberToDiscussion("d", users, 2, l); },
       [](AnyListener* l) { InviteMemberToDiscussion(nullptr, users, 2, l); }, "OnAck(33003)",
       "OnAck(33001)"},
      {"InviteMemberToDiscussion/null list", nullptr,
       [](AnyListener* l) { InviteMemberToDiscussion("d", nullptr, 2, l); }, "OnAck(33003)",
       nullptr},
      {"QuitDiscussion", [](AnyListener* l) { QuitDiscussion("d", l); },
       [](AnyListener* l) { QuitDiscussion(nullptr, l); }, "OnAck(33003)", "OnAck(33001)"},
      {"RemoveMemberFromDiscussion",
       [](AnyListener* l) { RemoveMemberFromDiscussion("d", "u", l); },
       [](AnyListener* l) { RemoveMemberFromDiscussion("d", nullptr, l); }, "OnAck(33003)",
       "OnAck(33001)"},
      {"GetDiscussionInfo", [](AnyListener* l) { GetDiscussionInfo("d", 2, l); },
       [](AnyListener* l) { GetDiscussionInfo(nullptr, 2, l); }, "OnError(33003)",
       "OnError(33001)"},
      {"RenameDiscussion", [](AnyListener* l) { RenameDiscussion("d", "n", l); },
       [](AnyListener* l) { RenameDiscussion("d", nullptr, l); }, "OnAck(33003)", "OnAck(33001)"},
      {"SetInviteStatus", [](AnyListener* l) { SetInviteStatus("d", 1, l); },
       [](AnyListener* l) { SetInviteStatus(nullptr, 1, l); }, "OnAck(33003)", "OnAck(33001)"},
      {"SyncGroups", [](AnyListener* l) { SyncGroups(&kGroup, 1, l); },
       [](AnyListener* l) { SyncGroups(&kGroup, 0, l); }, "OnAck(33003)", "OnAck(33001)"},
      {"SyncGroups/unterminated id", nullptr, [](AnyListener* l) { SyncGroups(tooLong, 1, l); },
       "OnAck(33003)", nullptr},
      {"SyncGroupsBatch", [](AnyListener* l) { SyncGroupsBatch(&kGroup, 1, &kGroup, 1, l); },
       [](AnyListener* l) { SyncGroupsBatch(&kGroup, 0, &kGroup, 1, l); }, "OnAck(33003)",
       "OnAck(33001)"},
      {"SyncGroupsBatch/unterminated kept id", nullptr,
       [](AnyListener* l) { SyncGroupsBatch(&kGroup, 1, tooLong, 1, l); }, "OnAck(33003)", nullptr},
      {"SyncGroupsBatch/no kept list", nullptr,
       [](AnyListener* l) { SyncGroupsBatch(&kGroup, 1, nullptr, 2, l); }, "OnAck(33003)", nullptr},
      {"JoinGroup", [](AnyListener* l) { JoinGroup(kGroup, 1, l); },
       [](AnyListener* l) { JoinGroup(kGroup, 0, l); }, "OnAck(33003)", "OnAck(33001)"},
      {"QuitGroup", [](AnyListener* l) { QuitGroup(kGroup, 1, l); },
       [](AnyListener* l) { QuitGroup(UnterminatedEntry(), 1, l); }, "OnAck(33003)",
       "OnAck(33001)"},
      {"JoinChatRoom", [](AnyListener* l) { JoinChatRoom("r", 4, 50, l); },
       [](AnyListener* l) { JoinChatRoom(nullptr, 4, 50, l); }, "OnAck(33003)", "OnAck(33001)"},
      {"QuitChatRoom", [](AnyListener* l) { QuitChatRoom("r", 4, l); },
       [](AnyListener* l) { QuitChatRoom(nullptr, 4, l); }, "OnAck(33003)", "OnAck(33001)"},
      {"AddToBlacklist", [](AnyListener* l) { AddToBlacklist("u", l); },
       [](AnyListener* l) { AddToBlacklist(nullptr, l); }, "OnAck(33003)", "OnAck(33001)"},
      {"RemoveFromBlacklist", [](AnyListener* l) { RemoveFromBlacklist("u", l); },
       [](AnyListener* l) { RemoveFromBlacklist(nullptr, l); }, "OnAck(33003)", "OnAck(33001)"},
      {"GetBlacklistStatus", [](AnyListener* l) { GetBlacklistStatus("u", l); },
       [](AnyListener* l) { GetBlacklistStatus(nullptr, l); }, "OnAck(-1,33003)",
       "OnAck(-1,33001)"},
      {"GetBlacklist", [](AnyListener* l) { GetBlacklist(l); }, nullptr, nullptr, "OnError(33001)"},
      {"SetBlockPush", [](AnyListener* l) { SetBlockPush("t", 1, true, l); },
       [](AnyListener* l) { SetBlockPush(nullptr, 1, true, l); }, "OnAck(33003,0)",
       "OnAck(33001,0)"},
      {"SetBlockPush/category 9", nullptr, [](AnyListener* l) { SetBlockPush("t", 9, true, l); },
       "OnAck(33003,0)", nullptr},
      {"GetBlockPush", [](AnyListener* l) { GetBlockPush("t", 3, l); },
       [](AnyListener* l) { GetBlockPush("", 3, l); }, "OnAck(33003,0)", "OnAck(33001,0)"},
      {"GetBlockPush/category 0", nullptr, [](AnyListener* l) { GetBlockPush("t", 0, l); },
       "OnAck(33003,0)", nullptr},
      {"AddPushSetting", [](AnyListener* l) { AddPushSetting("22:00:00", 1439, l); },
       [](AnyListener* l) { AddPushSetting("22:00:00", 1440, l); }, "OnAck(33003)", "OnAck(33001)"},
      {"AddPushSetting/0 minutes", nullptr,
       [](AnyListener* l) { AddPushSetting("22:00:00", 0, l); }, "OnAck(33003)", nullptr},
      {"AddPushSetting/no start", nullptr, [](AnyListener* l) { AddPushSetting(nullptr, 60, l); },
       "OnAck(33003)", nullptr},
      {"RemovePushSetting", [](AnyListener* l) { RemovePushSetting(l); }, nullptr, nullptr,
       "OnAck(33001)"},
      {"QueryPushSetting", [](AnyListener* l) { QueryPushSetting(l); }, nullptr, nullptr,
       "OnError(33001)"},
      {"SubscribeAccount", [](AnyListener* l) { SubscribeAccount("a", 7, true, l); },
       [](AnyListener* l) { SubscribeAccount("a", 1, true, l); }, "OnAck(33003)", "OnAck(33001)"},
      {"SearchAccount", [](AnyListener* l) { SearchAccount("k", 0, 0, l); },
       [](AnyListener* l) { SearchAccount(nullptr, 0, 0, l); }, "OnError(33003)", "OnError(33001)"},
      {"GetUserInfo", [](AnyListener* l) { GetUserInfo("u", l); },
       [](AnyListener* l) { GetUserInfo(nullptr, l); }, "OnError(33003)", "OnError(33001)"},
      {"SetUserData", [](AnyListener* l) { SetUserData("{}", l); }, nullptr, nullptr,
       "OnAck(33001)"},
      {"GetUserData", [](AnyListener* l) { GetUserData(l); }, nullptr, nullptr, "OnError(33001)"},
      {"UploadUserInfo", [](AnyListener* l) { UploadUserInfo("n", "d", true, l); }, nullptr,
       nullptr, "OnToken(33001,client uninitialized)"},
  };
}

// Each test runs with the client's worker and delivery thread switched off and a FakeTransport in
// place of the network. Requests therefore stay pending in transport_ until the test times them
// out, and the tests expect the client's own answers to be recorded before the call returns.
class ApiRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCloudClient::SetWorkerEnabledForTesting(false);
    KCloudClient::SetDeliveryThreadEnabledForTesting(false);
    SetClientTransportForTesting(&transport_);
  }
  void TearDown() override {
    // Pending requests are timed out first, so their listeners are answered while heard_ and the
    // client still exist. Then the client is deleted and the testing switches are restored, so
    // tests that come later get the normal setup.
    transport_.TimeOutAll();
    delete GetClient();  // a client made by InitClient lives until here
    SetClientTransportForTesting(nullptr);
    KCloudClient::SetWorkerEnabledForTesting(true);
    KCloudClient::SetDeliveryThreadEnabledForTesting(true);
  }
  // Uses the temporary home's folders, which exist; InitClient refuses a missing folder, as
  // InitClientChecksItsTextsAndFolders shows.
  KCloudClient* Init() {
    return InitClient("appkey", "app", "device1", home_.caches().c_str(),
                      home_.documents().c_str());
  }

  // Gives InitClient real caches and documents folders for the test's lifetime.
  TempHome home_;
  AnyListener heard_;  // outlives every request the fixture answers
  // Holds every request the client posts. PendingCount, Has and TimeOutAll inspect and answer
  // those requests, and channelsMade and channelArgs record connects.
  FakeTransport transport_;
};

// Without a client, each good call must be answered exactly once before it returns, with its
// no-client line, and must post nothing.
TEST_F(ApiRefusalTest, AsynchronousFunctionsWithoutClientAnswerOnceAtOnce) {
  ASSERT_EQ(GetClient(), nullptr);
  for (const AsyncCase& c : AsyncCases()) {
    // Refusal-only entries have no good call.
    if (!c.good) continue;
    AnyListener heard;
    c.good(&heard);
    EXPECT_EQ(heard.Calls(), std::vector<std::string>{c.refusedNoClient}) << c.name;
  }
  EXPECT_EQ(transport_.PendingCount(), 0u);
}

// Every bad call runs twice, first without a client and then with one, and must give the same
// refusal both times. This shows the argument check comes before the client check. channelsMade 0
// confirms that a refused ConnectTo opened no channel.
TEST_F(ApiRefusalTest, BadArgumentsAreRefusedBeforeTheClientAndNothingIsSent) {
  for (bool withClient : {false, true}) {
    if (withClient) {
      // The client made here stays for the second pass; TearDown deletes it.
      ASSERT_NE(Init(), nullptr);
    }
    for (const AsyncCase& c : AsyncCases()) {
      if (!c.bad) continue;
      AnyListener heard;
      c.bad(&heard);
      EXPECT_EQ(heard.Calls(), std::vector<std::string>{c.refusedBadly})
          << c.name << (withClient ? " with client" : " without client");
    }
  }
  EXPECT_EQ(transport_.PendingCount(), 0u);
  EXPECT_EQ(transport_.channelsMade, 0);
}

// Good arguments with a null listener: each call must log exactly one 'listener is NULL' line and
// post nothing. A fresh LogCapture for each case keeps the count per function.
TEST_F(ApiRefusalTest, NullListenerIsOnlyLogged) {
  ASSERT_NE(Init(), nullptr);
  for (const AsyncCase& c : AsyncCases()) {
    if (!c.good) continue;
    LogCapture log;
    c.good(nullptr);
    EXPECT_EQ(log.With("listener is NULL").size(), 1u) << c.name;
  }
  EXPECT_EQ(transport_.PendingCount(), 0u);
  EXPECT_EQ(transport_.channelsMade, 0);
}

// With a client, a good call queues one request and records nothing until TimeOutAll answers it;
// then exactly one callback arrives. PendingCount is expected to be 1 for every case, so
// TimeOutAll must leave nothing pending for the next one.
TEST_F(ApiRefusalTest, WithClientEveryGoodCallPostsExactlyOneRequest) {
  ASSERT_NE(Init(), nullptr);
  for (const AsyncCase& c : AsyncCases()) {
    if (!c.good || std::string(c.name) == "ConnectTo" || std::string(c.name) == "DownFileWithUrl") {
      continue;  // a connect makes a channel; a download needs no request
    }
    AnyListener heard;
    c.good(&heard);
    EXPECT_EQ(transport_.PendingCount(), 1u) << c.name;
    EXPECT_TRUE(heard.Calls().empty()) << c.name;
    transport_.TimeOutAll();
    const std::vector<std::string> calls = heard.Calls();
    EXPECT_EQ(calls.size(), 1u) << c.name;  // the time-out, once
  }
}

// Category 4, the one the chat-room cases use, is answered OnAck(0,0) at once, before the client
// check, and nothing is queued.
TEST_F(ApiRefusalTest, BlockPushOfAChatRoomIsAnsweredWithoutAQuery) {
  AnyListener heard;
  GetBlockPush("room", 4, &heard);  // even without a client
  EXPECT_EQ(heard.Calls(), std::vector<std::string>{"OnAck(0,0)"});
  EXPECT_EQ(transport_.PendingCount(), 0u);
}

// The return value tells whether a request was posted. It is 0 without a client, with a null
// listener or with a null target, and 1 only for a valid call with a client, which queues qryPMsg.
// That request's time-out reaches the listener as OnError(33007).
TEST_F(ApiRefusalTest, LoadHistoryMessageReturnsOneOnlyWhenPosted) {
  AnyListener heard;
  EXPECT_EQ(LoadHistoryMessage("t", 1, 0, 10, &heard), 0);
  ASSERT_NE(Init(), nullptr);
  EXPECT_EQ(LoadHistoryMessage("t", 1, 0, 10, nullptr), 0);
  EXPECT_EQ(LoadHistoryMessage(nullptr, 1, 0, 10, &heard), 0);
  EXPECT_EQ(LoadHistoryMessage("t", 1, 0, 10, &heard), 1);
  EXPECT_TRUE(transport_.Has("qryPMsg"));
  transport_.TimeOutAll();
  EXPECT_EQ(heard.Calls().back(), "OnError(33007)");
}

// One synchronous store function called with acceptable arguments.
struct StoreCase {
  const char* name;
  std::function<int64_t()> call;
  // What the function returns when it fails: -1 for SaveMessage and the two single unread counts,
  // 0 for the rest.
  int64_t failure;
};

std::vector<StoreCase> StoreCases() {
  // Static so the capture-less lambdas below can pass them.
  static const int64_t ids[] = {1, 2};
  static const int32_t categories[] = {1, 3};
  return {
      {"SaveMessage", [] { return SaveMessage("t", 1, "KV:TxtMsg", "me", "{}", "", ""); }, -1},
      {"GetHistoryMessagesEx",
       [] {
         CMessageRecord* records = nullptr;
         int32_t count = 0;
         return GetHistoryMessagesEx("t", 1, "", -1, 10, &records, &count);
       },
       0},
      {"DeleteMessage", [] { return DeleteMessage(ids, 2); }, 0},
      {"SetTextMessageExtra", [] { return SetTextMessageExtra(1, "x"); }, 0},
      {"SetReadStatus", [] { return SetReadStatus(1, 1); }, 0},
      {"SetSendStatus", [] { return SetSendStatus(1, 30); }, 0},
      {"SetMessageContent", [] { return SetMessageContent(1, "{}"); }, 0},
      {"GetSendTimeByMsgId", [] { return GetSendTimeByMsgId(1); }, 0},
      {"GetConversationListEx",
       [] {
         CConversationRecord* records = nullptr;
         int32_t count = 0;
         return GetConversationListEx(categories, 2, &records, &count);
       },
       0},
      {"GetConversationEx",
       [] {
         CConversationRecord record;
         return GetConversationEx("t", 1, &record);
       },
       0},
      {"RemoveConversation", [] { return RemoveConversation("t", 1); }, 0},
      {"ClearUnread", [] { return ClearUnread("t", 1); }, 0},
      {"SetIsTop", [] { return SetIsTop("t", 1, true); }, 0},
      {"GetTotalUnreadCount", [] { return GetTotalUnreadCount(); }, -1},
      {"GetUnreadCount", [] { return GetUnreadCount("t", 1); }, -1},
      {"GetCateUnreadCount", [] { return GetCateUnreadCount(categories, 2); }, 0},
      {"GetTextMessageDraft",
       [] {
         CDataBuffer draft;
         return GetTextMessageDraft("t", 1, &draft);
       },
       0},
      {"SetTextMessageDraft", [] { return SetTextMessageDraft("t", 1, "d"); }, 0},
      {"ClearMessages", [] { return ClearMessages("t", 1); }, 0},
      {"ClearConversations", [] { return ClearConversations(categories, 2); }, 0},
      {"RemoveMemberFromDiscussionSync", [] { return RemoveMemberFromDiscussionSync("d", "u"); },
       0},
      {"GetDiscussionInfoSync",
       [] {
         CDiscussionRecord record;
         return GetDiscussionInfoSync("d", 2, &record);
       },
       0},
      {"UpdateConversationTitle", [] { return UpdateConversationTitle("d", "n"); }, 0},
      {"GetBlockPushSync",
       [] {
         // Starts at 7 so the check below shows that a failing call leaves the output untouched.
         int32_t flag = 7;
         const int result = GetBlockPushSync("t", 1, &flag);
         EXPECT_EQ(flag, 7);
         return result;
       },
       0},
      {"LoadAccountInfo",
       [] {
         CAccountRecord* records = nullptr;
         int32_t count = 0;
         return LoadAccountInfo(&records, &count);
       },
       0},
      {"GetUserInfoExSync",
       [] {
         CUserRecord record;
         return GetUserInfoExSync("u", 1, &record);
       },
       0},
      {"SetReceiptStatus", [] { return SetReceiptStatus("t", 1, 5, "1"); }, 0},
      {"QueryReceiptStatus",
       [] {
         CReceiptRecord* records = nullptr;
         int32_t count = 0;
         return QueryReceiptStatus(&records, &count);
       },
       0},
      {"UpdateMessageReceiptStatus", [] { return UpdateMessageReceiptStatus("t", 1, 5); }, 0},
  };
}

// Init runs but nothing opens the store. Every store function must therefore return its failure
// value and log 'database uninitialized' exactly once.
TEST_F(ApiRefusalTest, StoreFunctionsFailWhileTheStoreIsClosed) {
  ASSERT_FALSE(CMessageDatabase::GetInstance()->IsOpen());
  ASSERT_NE(Init(), nullptr);
  for (const StoreCase& c : StoreCases()) {
    LogCapture log;
    EXPECT_EQ(c.call(), c.failure) << c.name;
    EXPECT_EQ(log.With("database uninitialized").size(), 1u) << c.name;
  }
}

// Each store function gets one bad argument while the store is closed. Its argument check must run
// first: the result equals its failure value, a line tagged with its name ends in the expected
// text, and no 'database uninitialized' line appears at all.
TEST_F(ApiRefusalTest, StoreFunctionsRefuseBadArgumentsWithTheirFailureResult) {
  ASSERT_NE(Init(), nullptr);
  CMessageRecord* messages = nullptr;
  CConversationRecord* conversations = nullptr;
  CConversationRecord conversation;
  CDataBuffer draft;
  CDiscussionRecord discussion;
  CUserRecord user;
  int32_t count = 0;
  int32_t flag = 0;
  const int32_t categories[] = {1};
  struct Case {
    const char* name;
    int64_t result;
    int64_t expected;
    const char* log;
  };
  LogCapture log;
  // The calls run while the array is built, in order, all under one LogCapture, so lines are
  // matched by the function's name tag rather than by position.
  const Case cases[] = {
      {"SaveMessage", SaveMessage("t", 1, "KV:TxtMsg", nullptr, "{}", "", ""), -1,
       "parameter invalid\n"},
      {"GetHistoryMessagesEx", GetHistoryMessagesEx(nullptr, 1, "", -1, 5, &messages, &count), 0,
       "parameter invalid\n"},
      {"DeleteMessage", DeleteMessage(nullptr, 3), 0, "parameter invalid, cnt:3\n\n"},
      {"SetTextMessageExtra", SetTextMessageExtra(0, "x"), 0, "parameter invalid\n"},
      {"SetReadStatus", SetReadStatus(-1, 1), 0, "parameter invalid\n"},
      {"SetSendStatus", SetSendStatus(0, 30), 0, "parameter invalid\n"},
      {"SetMessageContent", SetMessageContent(-4, "{}"), 0, "parameter invalid,msgid:-4\n"},
      {"GetConversationListEx", GetConversationListEx(categories, 0, &conversations, &count), 0,
       "parameter invalid, cnt: 0\n"},
      {"GetConversationEx", GetConversationEx(nullptr, 1, &conversation), 0, "parameter invalid\n"},
      {"RemoveConversation", RemoveConversation(nullptr, 1), 0, "parameter invalid\n"},
      {"GetUnreadCount", GetUnreadCount(nullptr, 1), -1, "parameter invalid\n"},
      {"GetCateUnreadCount", GetCateUnreadCount(nullptr, 1), 0, "parameter invalid\n"},
      {"GetTextMessageDraft", GetTextMessageDraft(nullptr, 1, &draft), 0, "parameter invalid\n"},
      {"ClearConversations", ClearConversations(categories, 0), 0, "parameter invalid\n"},
      {"RemoveMemberFromDiscussionSync", RemoveMemberFromDiscussionSync("d", nullptr), 0,
       "parameter invalid\n"},
      {"GetDiscussionInfoSync", GetDiscussionInfoSync(nullptr, 2, &discussion), 0,
       "parameter invalid\n"},
      {"UpdateConversationTitle", UpdateConversationTitle(nullptr, "n"), 0, "parameter invalid\n"},
      {"GetBlockPushSync", GetBlockPushSync(nullptr, 1, &flag), 0, "parameter invalid\n"},
      {"GetUserInfoExSync", GetUserInfoExSync("u", 9, &user), 0, "parameter invalid\n"},
      {"SetReceiptStatus", SetReceiptStatus(nullptr, 1, 5, "1"), 0, "parameter invalid\n"},
      {"UpdateMessageReceiptStatus", UpdateMessageReceiptStatus(nullptr, 1, 5), 0,
       "parameter invalid\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, c.expected) << c.name;
    bool logged = false;
    // Looks only at lines containing [name, and accepts one if it ends with '] ' plus the expected
    // text. For DeleteMessage with count 3, the line must end in '] parameter invalid, cnt:3'
    // followed by two newlines.
    for (const std::string& line : log.With("[" + std::string(c.name) + ",")) {
      const std::string tail = std::string("] ") + c.log;
      // The size test comes first, because line.size() - tail.size() would wrap around for a line
      // shorter than the tail.
      logged |= line.size() >= tail.size() &&
                line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    }
    EXPECT_TRUE(logged) << c.name;
  }
  EXPECT_TRUE(log.With("database uninitialized").empty());
}

// A null key, a missing caches or documents folder and a 255-char key are each refused with
// nullptr, and no folder or client is made. A 254-char key is then accepted.
TEST_F(ApiRefusalTest, InitClientChecksItsTextsAndFolders) {
  const std::string docs = home_.documents();
  const std::string caches = home_.caches();
  const std::string missing = home_.root() + "/missing";
  const std::string longKey(255, 'k');
  EXPECT_EQ(InitClient(nullptr, "app", "d", caches.c_str(), docs.c_str()), nullptr);
  EXPECT_EQ(InitClient("k", "app", "d", missing.c_str(), docs.c_str()), nullptr);
  EXPECT_EQ(InitClient("k", "app", "d", caches.c_str(), missing.c_str()), nullptr);
  EXPECT_EQ(InitClient(longKey.c_str(), "app", "d", caches.c_str(), docs.c_str()), nullptr);
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(GetClient(), nullptr);

  LogCapture log;
  KCloudClient* client =
      InitClient(std::string(254, 'k').c_str(), "app", "d", caches.c_str(), docs.c_str());
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(GetClient(), client);
  // The entry line logs the caches path and the device id.
  EXPECT_EQ(log.With("CC-Biz:Call InitClient(): localPath:[" + caches + "] deviceId:[d]").size(),
            1u);
  // A second call returns the first client, with no entry line.
  EXPECT_EQ(InitClient("other", "x", "y", caches.c_str(), docs.c_str()), client);
  // Still one entry line after the second call.
  EXPECT_EQ(log.With("CC-Biz:Call InitClient()").size(), 1u);
}

// The connect entry line shows only the token's length, 16 for secret-token-123, while
// channelArgs[4] gets the real token; no captured line may contain it.
TEST_F(ApiRefusalTest, ConnectEntryLineNeverCarriesTheToken) {
  ASSERT_NE(Init(), nullptr);
  LogCapture log;

  ConnectTo("secret-token-123", &heard_);
  ASSERT_EQ(transport_.channelsMade, 1);
  EXPECT_EQ(transport_.channelArgs[4], "secret-token-123");  // the channel still gets it
  const auto lines = log.With("CC-Biz:Call connectTo()");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("token:[<16 chars>]"), std::string::npos) << lines[0];
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
  }
}

// SetDeviceId refuses 255 chars and null, logging once for each, and keeps device1 from Init,
// which the next connect passes as channelArgs[2]. A 254-char id is accepted and used by the
// following connect.
TEST_F(ApiRefusalTest, OverLongDeviceIdIsRefusedAndTheOldOneKept) {
  ASSERT_NE(Init(), nullptr);
  LogCapture log;
  SetDeviceId(std::string(255, 'd').c_str());
  EXPECT_EQ(log.With("parameter invalid").size(), 1u);
  SetDeviceId(nullptr);
  EXPECT_EQ(log.With("parameter invalid").size(), 2u);

  ConnectTo("t", &heard_);
  ASSERT_EQ(transport_.channelsMade, 1);
  EXPECT_EQ(transport_.channelArgs[2], "device1");
  SetDeviceId(std::string(254, 'd').c_str());
  ConnectTo("t", &heard_);
  EXPECT_EQ(transport_.channelArgs[2], std::string(254, 'd'));
}

// Content of 255 chars gets a SendMessage entry line, with a null push printed as NULL. Content of
// 256 chars gets none, yet both messages are queued, so PendingCount is 2.
TEST_F(ApiRefusalTest, SendEntryLineOnlyForShortContentButTheMessageGoesEitherWay) {
  ASSERT_NE(Init(), nullptr);
  LogCapture log;

  SendMessage("peer", 1, 3, "KV:TxtMsg", std::string(255, 'c').c_str(), nullptr, "data", 4,
              &heard_);
  const auto lines = log.With("CC-Biz:Call SendMessage()");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("messageId:[4] push:[NULL] appData:[data]"), std::string::npos);
  SendMessage("peer", 1, 3, "KV:TxtMsg", std::string(256, 'c').c_str(), nullptr, nullptr, 5,
              &heard_);
  EXPECT_EQ(log.With("CC-Biz:Call SendMessage()").size(), 1u);
  EXPECT_EQ(transport_.PendingCount(), 2u);
}

// Without a client, seven of these calls each log a line ending in 'client uninitialized'. The
// null navi listener logs 'listener is NULL', and EnvironmentChangeNotify logs its own line with
// code 102 and must not complete the listener. RegisterMessageType returns 0 without a client, 1
// with one, and 0 for a null name.
TEST_F(ApiRefusalTest, SettersWithoutClientOnlyLog) {
  LogCapture log;
  testing::RecordingListeners listeners;
  SetMessageListener(&listeners);
  SetExceptionListener(&listeners);
  SetNaviDataListener(nullptr);
  Disconnect(4);
  DisconnectForRelogin(4);
  SetDeviceInfo("Apple", "m", "1", "wifi", "c");
  EXPECT_EQ(RegisterMessageType("KV:TxtMsg", 3), 0);
  EXPECT_EQ(GetDeltaTime(), 0);
  EnvironmentChangeNotify(102, nullptr, 0, &listeners);
  EXPECT_EQ(log.With("client uninitialized\n").size(), 7u);
  EXPECT_EQ(log.With("listener is NULL").size(), 1u);
  EXPECT_EQ(log.With("client uninitialized, Environment changed (102)!").size(), 1u);
  EXPECT_TRUE(listeners.completions.empty());
  ASSERT_NE(Init(), nullptr);
  EXPECT_EQ(RegisterMessageType("KV:TxtMsg", 3), 1);
  EXPECT_EQ(RegisterMessageType(nullptr, 3), 0);
}

// The store is closed, so both saves return -1, but each logs an entry line first. For image
// content the line stops after sender_id, while text content is printed.
TEST_F(ApiRefusalTest, SaveEntryLineLeavesOutImageContent) {
  ASSERT_NE(Init(), nullptr);
  LogCapture log;
  EXPECT_EQ(SaveMessage("t", 1, "KV:ImgMsg", "me", "{\"img\":1}", "", ""), -1);
  EXPECT_EQ(SaveMessage("t", 1, "KV:TxtMsg", "me", "{\"txt\":1}", "", ""), -1);
  const auto lines = log.With("CC-Biz:Call SaveMessage()");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("clazzName[KV:ImgMsg] sender_id[me]\n"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("img"), std::string::npos);
  EXPECT_NE(lines[1].find("sender_id[me] content[{\"txt\":1}]"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace KovoCloud
