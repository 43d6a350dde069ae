// Server-side settings and services through the facade and the real core
// against the loopback server: callbacks, request bodies, store effects.
#include <gtest/gtest.h>

#include "KovoIMLib/KVMessage/KVDiscussion.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "KovoIMLib/KVMessage/KVUserData.h"
#include "KovoIMLib/Utilities/KVAMRDataConverter.h"
#include "core/client/CCommand.h"
#include "tests/imlib/OperationsFixture.h"

namespace imlib_test {
namespace {

using KovoCloud::CProtoMessage;
using KovoCloud::testing::BodyBuilder;

// Fixture for the settings tests: it adds BlockQueries to OperationsTest, which supplies the
// connected client, the loopback server answers and the store probes used below.
class SettingsTest : public OperationsTest {
 protected:
  // The notification-block requests the server received, in order.
  std::vector<std::string> BlockQueries() {
    std::vector<std::string> methods;
    // Topic matching is case-sensitive, so "qryPPush" or "blkDPush" is counted while a quiet-hours
    // topic such as "addUnpush" (lowercase "push") is not. The notification-status checks
    // therefore see only their own requests.
    for (const auto& p : server_.PacketsOfType(KovoCloud::KMTP_QUERY)) {
      if (p.topic.find("Push") != std::string::npos) methods.push_back(p.topic);
    }
    return methods;
  }
};

// The cases run in order against one client and share its store. Later cases depend on earlier
// ones: the second case is answered locally only because the first stored the server's answer for
// "p1", and the fifth reads what the fourth stored.
TEST_F(SettingsTest, NotificationStatusIsReadFromTheStoreOrTheServer) {
  KVIMClient& client = Connected();
  struct Case {
    const char* name;
    std::function<void(Heard<Outcome>&)> call;
    std::string method;  // the request made; empty: answered without one
    // The status the loopback server answers with. For the status query it is the answer itself (1
    // gives Ok(0), blocked). For the setters a nonzero status is reported back as the failure code
    // (300 gives Failed(300)).
    uint16_t serverStatus;
    Outcome expected;
    // True when the callback must fire on the main thread before the call returns, with no request
    // sent.
    bool atOnce;
  };
  // Order matters: reordering these cases changes which answers are already in the store.
  const Case cases[] = {
      {"unknown, the server says blocked",
       [&](Heard<Outcome>& h) {
         client.getConversationNotificationStatus(1, "p1", Success1<int32_t>(h), Error1(h));
       },
       "qryPPush", 1, Ok(0), false},
      {"the answer was stored: known now",
       [&](Heard<Outcome>& h) {
         client.getConversationNotificationStatus(1, "p1", Success1<int32_t>(h), Error1(h));
       },
       "", 0, Ok(0), true},
      {"a chat room answers notify at once",
       [&](Heard<Outcome>& h) {
         // Type 4 ("r1", a chat room) is answered with 1 and no request, even though nothing for
         // it was stored or set.
         client.getConversationNotificationStatus(4, "r1", Success1<int32_t>(h), Error1(h));
       },
       "", 0, Ok(1), true},
      {"unblock",
       [&](Heard<Outcome>& h) {
         client.setConversationNotificationStatus(1, "p1", false, Success1<int32_t>(h), Error1(h));
       },
       "unblkPPush", 0, Ok(1), false},
      {"unblocked is stored as notify",
       [&](Heard<Outcome>& h) {
         client.getConversationNotificationStatus(1, "p1", Success1<int32_t>(h), Error1(h));
       },
       "", 0, Ok(1), true},
      {"block a group",
       [&](Heard<Outcome>& h) {
         client.setConversationNotificationStatus(3, "g1", true, Success1<int32_t>(h), Error1(h));
       },
       "blkDPush", 0, Ok(0), false},
      {"a refused block",
       [&](Heard<Outcome>& h) {
         client.setConversationNotificationStatus(1, "p2", true, Success1<int32_t>(h), Error1(h));
       },
       "blkPPush", 300, Failed(300), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is registered before the call so it is ready when the request arrives.
    if (!c.method.empty()) AnswerQuery(c.method, c.serverStatus);
    // Snapshot taken before the call. Appending c.method to it later checks that exactly this one
    // request went out, or none at all when the method is empty.
    const std::vector<std::string> before = BlockQueries();
    Heard<Outcome> heard;
    c.call(heard);
    if (c.atOnce) {
      // heard already holds one value here, before any waiting, which proves the answer was
      // delivered synchronously from the store.
      ASSERT_EQ(heard.size(), 1u);  // before the call returned
      EXPECT_TRUE(heard.values()[0].onMain);
    }
    // Comparing against a one-element vector also checks that the callback fired only once.
    EXPECT_EQ(Wait(heard), std::vector<Outcome>{c.expected});
    std::vector<std::string> expected = before;
    if (!c.method.empty()) expected.push_back(c.method);
    EXPECT_EQ(BlockQueries(), expected);
  }
  // An empty target id gets neither the success nor the error callback.
  Heard<Outcome> none;
  client.getConversationNotificationStatus(1, "", Success1<int32_t>(none), Error1(none));
  EXPECT_TRUE(Settled(none).empty());
}

// Add, remove and status share the same body layout, and the status answer is checked after it is
// mapped to a value.
TEST_F(SettingsTest, BlacklistOperations) {
  KVIMClient& client = Connected();
  AnswerQuery("addBlack", 0);
  // A nonzero status on rmBlack reaches the error callback unchanged, as Failed(7).
  AnswerQuery("rmBlack", 7);
  // Server status 1 on blackStat is expected to be reported to the success callback as 101.
  AnswerQuery("blackStat", 1);
  Heard<Outcome> added, removed, status;
  client.addToBlacklist("u9", Success0(added), Error1(added));
  client.removeFromBlacklist("u9", Success0(removed), Error1(removed));
  client.getBlacklistStatus("u9", Success1<int32_t>(status), Error1(status));
  EXPECT_EQ(Wait(added), std::vector<Outcome>{Ok()});
  EXPECT_EQ(Wait(removed), std::vector<Outcome>{Failed(7)});
  EXPECT_EQ(Wait(status), std::vector<Outcome>{Ok(101)});
  // The request body is decoded with the AddUnpushPeriodInput message type, whose startTime field
  // carries the user id for both add and remove.
  EXPECT_EQ(QueryBody("addBlack", "AddUnpushPeriodInput").GetText("startTime"), "u9");
  EXPECT_EQ(QueryBody("rmBlack", "AddUnpushPeriodInput").GetText("startTime"), "u9");

  // The first answer lists two users and yields those ids in order. The second lists none and
  // yields std::nullopt rather than an empty vector.
  const std::pair<std::vector<std::string>, std::optional<std::vector<std::string>>> lists[] = {
      {{"u1", "u2"}, std::vector<std::string>{"u1", "u2"}}, {{}, std::nullopt}};
  for (const auto& [users, expected] : lists) {
    CProtoMessage answer = bodies_.New("ChannelInvitationInput");
    for (const std::string& u : users) answer.SetText("users", u);
    std::string bytes = BodyBuilder::Bytes(answer);
    // An answer with no users encodes to no bytes, so a fixed two-byte body is sent in its place;
    // the client still reports nullopt for it.
    if (bytes.empty()) bytes = std::string("\x10\x00", 2);
    AnswerQuery("getBlack", 0, bytes);
    Heard<std::optional<std::vector<std::string>>> heard;
    // No error callback is passed, because only successes are expected here.
    client.getBlacklist([&](const std::optional<std::vector<std::string>>& ids) { heard.add(ids); },
                        nullptr);
    ASSERT_TRUE(Pump([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard.values()[0], expected);
  }
  // Empty user ids are dropped: neither call reaches any callback.
  Heard<Outcome> none;
  client.addToBlacklist("", Success0(none), Error1(none));
  client.getBlacklistStatus("", Success1<int32_t>(none), Error1(none));
  EXPECT_TRUE(Settled(none).empty());
}

// Quiet hours: the span is range-checked locally before any request, then the query, set and
// remove paths are exercised in turn.
TEST_F(SettingsTest, QuietHoursAreCheckedSetQueriedAndRemoved) {
  KVIMClient& client = Connected();
  AnswerQuery("addUnpush", 0);
  AnswerQuery("delUnpush", 0);
  // Spans of 0 and 1440 are refused with 33003 without a request, while 1 and 1439 are accepted.
  // Together these pin the accepted range to 1 through 1439 minutes.
  const std::pair<int32_t, Outcome> spans[] = {{0, Failed(33003)}, {1440, Failed(33003)},
                                               {1439, Ok()}, {1, Ok()}};
  for (const auto& [span, expected] : spans) {
    Heard<Outcome> heard;
    client.setConversationNotificationQuietHours("22:00:00", span, Success0(heard), Error1(heard));
    EXPECT_EQ(Wait(heard), std::vector<Outcome>{expected}) << span;
  }
  Heard<Outcome> noStart;
  client.setConversationNotificationQuietHours(std::nullopt, 30, Success0(noStart), Error1(noStart));
  // A missing start time fails synchronously: values() is read without waiting.
  EXPECT_EQ(noStart.values(), std::vector<Outcome>{Failed(33003)});  // at once
  // Only the two accepted spans produced an addUnpush request, and they went out in loop order, so
  // the first one carries 1439.
  const auto sets = Queries("addUnpush");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(Decode(sets[0], "AddUnpushPeriodInput").GetInt("period"), 1439);

  // An answer with quiet hours on, starting at 22:00:00 for 480 minutes, is recorded as
  // "22:00:00/480".
  CProtoMessage on = bodies_.New("QueryUnpushPeriodOutput");
  on.SetInt("isUnpush", 1);
  on.SetText("startTime", "22:00:00");
  on.SetInt("period", 480);
  AnswerQuery("qryUnpush", 0, BodyBuilder::Bytes(on));
  Heard<std::string> queried;
  auto record = [&](const std::optional<std::string>& start, int32_t span) {
    queried.add(start.value_or("<none>") + "/" + std::to_string(span));
  };
  client.getNotificationQuietHours(record, nullptr);
  ASSERT_TRUE(Pump([&] { return queried.size() == 1; }));
  CProtoMessage off = bodies_.New("QueryUnpushPeriodOutput");
  off.SetInt("isUnpush", 0);
  AnswerQuery("qryUnpush", 0, BodyBuilder::Bytes(off));
  client.getNotificationQuietHours(record, nullptr);
  ASSERT_TRUE(Pump([&] { return queried.size() == 2; }));
  EXPECT_EQ(queried.values(), (std::vector<std::string>{"22:00:00/480", "/0"}));

  Heard<Outcome> removed;
  client.removeConversationNotificationQuietHours(Success0(removed), Error1(removed));
  EXPECT_EQ(Wait(removed), std::vector<Outcome>{Ok()});
  EXPECT_EQ(Queries("delUnpush").size(), 1u);
}

// User data: a sync uploads the record's JSON, and each read reports exactly one outcome, whether
// it is a record, no record or a parse error.
TEST_F(SettingsTest, UserDataGoesUpAndComesBackOrFailsOnce) {
  KVIMClient& client = Connected();
  AnswerQuery("SuExtend", 0);
  auto data = std::make_shared<KVUserData>();
  data->appVersion = "1.2";
  data->clientInfo.emplace();
  data->clientInfo->os = "Linux";
  Heard<Outcome> synced;
  client.syncUserData(data, Success0(synced), Error1(synced));
  // A null record produces no callback: across both calls the test expects a single Ok, which
  // comes from the first call.
  client.syncUserData(nullptr, Success0(synced), Error1(synced));
  EXPECT_EQ(Wait(synced), std::vector<Outcome>{Ok()});
  // The uploaded JSON travels in the startTime field of the AddUnpushPeriodInput layout and must
  // equal the record's own encoding.
  EXPECT_EQ(QueryBody("SuExtend", "AddUnpushPeriodInput").GetText("startTime"), *data->encode());

  struct Case {
    const char* name;
    std::optional<std::string> info;  // none: the answer carries no data
    std::string expected;
  };
  const Case cases[] = {
      {"a record", std::string("{\"appVersion\":\"3\",\"clientInfo\":{\"os\":\"X\"}}"), "ok 3 X"},
      {"no data kept", std::nullopt, "ok <none>"},
      {"not JSON", std::string("garbage"), "error -1"},
      {"JSON but no object", std::string("[1,2]"), "error -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CProtoMessage answer = bodies_.New("DownUserExtendOutput");
    answer.SetInt("nothing", 0);
    if (c.info) answer.SetText("info", *c.info);
    AnswerQuery("GuExtend", 0, BodyBuilder::Bytes(answer));
    Heard<std::string> heard;
    client.getUserData(
        [&](const std::shared_ptr<KVUserData>& d) {
          heard.add(d ? "ok " + d->appVersion.value_or("-") + " " +
                            (d->clientInfo ? d->clientInfo->os.value_or("-") : "-")
                      : "ok <none>");
        },
        [&](KVErrorCode code) { heard.add("error " + std::to_string(code)); });
    ASSERT_TRUE(Pump([&] { return heard.size() == 1; }));
    // A further 50 ms of pumping after the first outcome checks that no second callback follows
    // it.
    Pump([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(heard.values(), std::vector<std::string>{c.expected});
  }
}

// User info upload: the token is read from the answer body, and a refused upload reports the
// server status together with an empty text.
TEST_F(SettingsTest, UserInfoUploadAnswersTheToken) {
  KVIMClient& client = Connected();
  struct Case {
    const char* name;
    uint16_t status;
    std::optional<std::string> token;
    std::string expected;
  };
  // An empty token still counts as a success. Status 403 becomes the error code, and its text is
  // empty even though an answer body is sent.
  const Case cases[] = {{"a token", 0, std::string("tok"), "token tok"},
                        {"an empty token is a token", 0, std::string(""), "token "},
                        {"refused", 403, std::nullopt, "error 403 ''"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The token is carried in the startTime field of an AddUnpushPeriodInput body.
    CProtoMessage token = bodies_.New("AddUnpushPeriodInput");
    token.SetText("startTime", c.token.value_or(""));
    AnswerQuery("upUExt", c.status, BodyBuilder::Bytes(token));
    Heard<std::string> heard;
    client.uploadUserInfoWithName(
        "8sdj", "{\"name\":\"Ann\"}", [&](const std::string& t) { heard.add("token " + t); },
        [&](KVErrorCode code, const std::string& text) {
          heard.add("error " + std::to_string(code) + " '" + text + "'");
        });
    ASSERT_TRUE(Pump([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard.values()[0], c.expected);
  }
  // The last upload request is decoded as GetUserInfoOutput. Its userId holds the first argument
  // and its userName holds the JSON text.
  const CProtoMessage body = Decode(Queries("upUExt").back(), "GetUserInfoOutput");
  EXPECT_EQ(body.GetText("userId"), "8sdj");
  EXPECT_EQ(body.GetText("userName"), "{\"name\":\"Ann\"}");
}

// Remote history is delivered to the callback but written to no conversation in the store.
TEST_F(SettingsTest, RemoteHistoryIsReportedNotStored) {
  KVIMClient& client = Connected();
  CProtoMessage answer = bodies_.New("HistoryMessagesOuput");
  answer.SetInt("syncTime", 1);
  answer.SetInt("hasMsg", 0);
  CProtoMessage mine = answer.AddMessage("list");
  // A message sent by me_ is reported with direction 1, and one sent by "peer" with direction 2;
  // neither of them carries extra.
  BodyBuilder::FillDown(mine, me_, 1, "", "KV:TxtMsg", "{\"content\":\"hi\"}", 1000, 0);
  CProtoMessage theirs = answer.AddMessage("list");
  BodyBuilder::FillDown(theirs, "peer", 1, "", "KV:TxtMsg", "{\"content\":\"yo\"}", 2000, 0);
  AnswerQuery("qryPMsg", 0, BodyBuilder::Bytes(answer));
  Heard<std::vector<std::string>> heard;
  client.getRemoteHistoryMessages(
      1, "peer", 123, 20,
      [&](const KVIMClient::MessageList& messages) {
        std::vector<std::string> described;
        for (const auto& m : messages) {
          auto text = std::dynamic_pointer_cast<KVTextMessage>(m->content);
          described.push_back(m->senderUserId.value_or("-") + ":" +
                              (text ? text->content.value_or("-") : "?") + ":" +
                              std::to_string(m->messageDirection) + ":" +
                              (m->extra ? "extra" : "no extra"));
        }
        heard.add(described);
      },
      nullptr);
  ASSERT_TRUE(Pump([&] { return heard.size() == 1; }));
  EXPECT_EQ(heard.values()[0],
            (std::vector<std::string>{me_ + ":hi:1:no extra", "peer:yo:2:no extra"}));
  const CProtoMessage body = QueryBody("qryPMsg", "HistoryMessageInput");
  EXPECT_EQ(body.GetText("targetId"), "peer");
  EXPECT_EQ(body.GetInt("dataTime"), 123);
  EXPECT_EQ(body.GetInt("size"), 20);
  // Nothing was stored for the private conversation with "peer".
  EXPECT_TRUE(Stored("peer", 1).empty());

  // The group history query is answered with status 3, yet 33007 is expected below: the server's
  // own failure code is not passed through.
  AnswerQuery("qryGMsg", 3);
  Heard<Outcome> failed;
  // A missing target id fails synchronously with 33003, and no request is sent.
  client.getRemoteHistoryMessages(3, std::nullopt, 0, 5, nullptr, Error1(failed));
  EXPECT_EQ(failed.values(), std::vector<Outcome>{Failed(33003)});  // at once
  client.getRemoteHistoryMessages(3, "g1", 0, 5, nullptr, Error1(failed));
  // Waiting for two outcomes collects the earlier synchronous failure together with the
  // server-side one.
  EXPECT_EQ(Wait(failed, 2), (std::vector<Outcome>{Failed(33003), Failed(33007)}));
}

// Customer service: joining and quitting are sent as publishes on "pcMsgP", and neither signal is
// stored as a message.
TEST_F(SettingsTest, CustomerServiceSignalsAreSentAndNotStored) {
  KVIMClient& client = Connected();
  Heard<Outcome> joined, left;
  client.joinCustomerServiceChat("cs1", Success0(joined), Error1(joined));
  EXPECT_EQ(Wait(joined), std::vector<Outcome>{Ok()});
  // The failing answer is set up only after the join has completed, so status 12 applies to the
  // quit.
  AnswerPublish("pcMsgP", 12);
  client.quitCustomerServiceChat("cs1", Success0(left), Error1(left));
  EXPECT_EQ(Wait(left), std::vector<Outcome>{Failed(12)});
  // Both signals go out on "pcMsgP": the join first (class "KV:HsMsg"), then the quit
  // ("KV:SpMsg").
  const auto publishes = Publishes("pcMsgP");
  ASSERT_EQ(publishes.size(), 2u);
  EXPECT_EQ(publishes[0].targetId, "cs1");
  EXPECT_EQ(Decode(publishes[0], "UpStreamMessage").GetText("classname"), "KV:HsMsg");
  EXPECT_EQ(Decode(publishes[1], "UpStreamMessage").GetText("classname"), "KV:SpMsg");
  EXPECT_TRUE(Stored("cs1", 5).empty());
}

// Read receipts: a sent receipt raises the stored sentStatus of the message from 30 to 50, while a
// failed one is kept as a pending receipt record.
TEST_F(SettingsTest, ReadReceiptsMarkTheStoreOrStayPending) {
  KVIMClient& client = Connected();
  Heard<Outcome> sent;
  std::shared_ptr<KVMessage> mine = client.sendMessage(
      1, "peer", KVTextMessage::messageWithContent("hi"), std::nullopt, SendSuccess(sent),
      SendError(sent));
  ASSERT_EQ(Wait(sent), std::vector<Outcome>{Ok(mine->messageId)});
  ASSERT_EQ(Stored("peer", 1)[0].sentStatus, 30);

  // The receipt covers messages up to the send time of our own message, and this time is carried
  // back in the notification body.
  const int64_t upTo = client.getMessageSendTime(mine->messageId);
  client.sendReceiptMessage(1, "peer", upTo);
  ASSERT_TRUE(Pump([&] { return Stored("peer", 1)[0].sentStatus == 50; }));
  // The first "ppMsgP" publish is the text message itself, and the second is the receipt.
  const auto receipts = Publishes("ppMsgP");
  ASSERT_EQ(receipts.size(), 2u);
  const CProtoMessage body = Decode(receipts[1], "UpStreamMessage");
  EXPECT_EQ(body.GetText("classname"), "KV:ReadNtf");
  EXPECT_EQ(JsonOf(body.GetText("content")).value("lastMessageSendTime", int64_t{0}), upTo);

  // A failed receipt stays pending on the conversation's row.
  ASSERT_GT(client.insertMessage(2, "d1", std::nullopt, 30, KVTextMessage::messageWithContent("x"))
                ->messageId,
            0);
  // Private receipts go out on "ppMsgP" and discussion receipts on "pdMsgP"; this answer makes the
  // discussion receipt fail with 500.
  AnswerPublish("pdMsgP", 500);
  client.sendReceiptMessage(2, "d1", 777);
  // Polls until the core holds exactly one pending receipt, for "d1" with time 777.
  ASSERT_TRUE(Pump([&] {
    KovoCloud::CReceiptRecord* records = nullptr;
    int32_t count = 0;
    QueryReceiptStatus(&records, &count);
    const bool found = count == 1 && KovoCloud::testing::TextOf(records[0].targetId) == "d1" &&
                       records[0].sentTime == 777;
    // QueryReceiptStatus hands over an array that this code releases with delete[] on each poll.
    delete[] records;
    return found;
  }));
}

// While the core is signed in as another user (their login, with a token
// it keeps no login for, answered as them while a slow receive delegate
// holds the user line) and the library still names the first user, every
// request the application makes is that first user's: none goes out as
// the other user, each hears its failure once (30001; 33007 for the
// server's history, whatever its failure), and the other user's store is
// left as it was. The two store reads that fall back to the server, a
// notification status and a discussion not stored, do the same.
TEST_F(SettingsTest, RequestsWhileAnotherUserIsSignedInNeitherGoOutNorChangeTheirStore) {
  KVIMClient& client = StartClient();
  const std::string other = SignInAnotherUserThenMe(client);
  // ASSERT_NO_FATAL_FAILURE stops the test here if the helper's own assertions fail, since later
  // steps assume the other user's store is open.
  ASSERT_NO_FATAL_FAILURE(OpenAnotherUsersStoreWhileNamed(client, other, "token-again-" + other));
  // Every login done (each asks for the accounts once it has signed in):
  // their own writes (the stored login, the accounts) are in, and no
  // request of the core's own is still out.
  ASSERT_TRUE(Pump([&] {
    KovoCloud::KCloudClient* core = KovoCloud::KCloudClient::GetInstance();
    return Queries("pullMp").size() == 3 && KovoCloud::CCommand::LiveCount() == 0 &&
           !core->IsPulling() && core->StoringIdle();
  }));
  // "not open" is the snapshot value when the store cannot be read, so the comparison at the end
  // would prove nothing.
  const std::string untouched = StoreContentsOf(other);
  ASSERT_NE(untouched, "not open");
  // Counts every query and publish the server has received, so one count covers both request
  // kinds.
  const auto sentSoFar = [this] {
    return Received(KovoCloud::KMTP_QUERY).size() + Received(KovoCloud::KMTP_PUBLISH).size();
  };
  const size_t sent = sentSoFar();

  using Call = std::function<void(Heard<Outcome>&)>;
  // Adapts a status callback so a success is recorded as an Outcome in the given listener.
  const auto status = [](Heard<Outcome>& h) { return Success1<int32_t>(h); };
  // Discussion results are recorded as Ok without looking at the pointer, because only failures
  // are expected.
  const auto discussion = [](Heard<Outcome>& h) {
    return [&h](const std::shared_ptr<KVDiscussion>&) { h.add(Ok()); };
  };
  // Every case expects 30001 except getRemoteHistoryMessages, which expects 33007.
  const struct {
    const char* name;
    Call call;
    int32_t code;
  } cases[] = {
      {"getConversationNotificationStatus",
       [&](auto& h) { client.getConversationNotificationStatus(1, "p9", status(h), Error1(h)); },
       30001},
      {"setConversationNotificationStatus",
       [&](auto& h) {
         client.setConversationNotificationStatus(1, "peer", true, status(h), Error1(h));
       },
       30001},
      {"addToBlacklist", [&](auto& h) { client.addToBlacklist("peer", Success0(h), Error1(h)); },
       30001},
      {"removeFromBlacklist",
       [&](auto& h) { client.removeFromBlacklist("peer", Success0(h), Error1(h)); }, 30001},
      {"getBlacklistStatus",
       [&](auto& h) { client.getBlacklistStatus("peer", status(h), Error1(h)); }, 30001},
      {"getBlacklist",
       [&](auto& h) {
         client.getBlacklist([&h](const auto&) { h.add(Ok()); }, Error1(h));
       },
       30001},
      {"setConversationNotificationQuietHours",
       [&](auto& h) {
         client.setConversationNotificationQuietHours("22:00:00", 60, Success0(h), Error1(h));
       },
       30001},
      {"removeConversationNotificationQuietHours",
       [&](auto& h) { client.removeConversationNotificationQuietHours(Success0(h), Error1(h)); },
       30001},
      {"getNotificationQuietHours",
       [&](auto& h) {
         client.getNotificationQuietHours([&h](const auto&, int32_t) { h.add(Ok()); }, Error1(h));
       },
       30001},
      {"getUserData",
       [&](auto& h) { client.getUserData([&h](const auto&) { h.add(Ok()); }, Error1(h)); },
       30001},
      {"syncUserData",
       [&](auto& h) {
         client.syncUserData(std::make_shared<KVUserData>(), Success0(h), Error1(h));
       },
       30001},
      {"uploadUserInfoWithName",
       [&](auto& h) {
         client.uploadUserInfoWithName(
             "name", "{}", [&h](const std::string&) { h.add(Ok()); },
             [&h](KVErrorCode code, const std::string&) { h.add(Failed(code)); });
       },
       30001},
      {"getRemoteHistoryMessages",
       [&](auto& h) {
         client.getRemoteHistoryMessages(1, "peer", 0, 10, [&h](const auto&) { h.add(Ok()); },
                                         Error1(h));
       },
       33007},
      {"getUserInfo",
       [&](auto& h) { client.getUserInfo("u5", [&h](const auto&) { h.add(Ok()); }, Error1(h)); },
       30001},
      {"getDiscussion", [&](auto& h) { client.getDiscussion("d9", discussion(h), Error1(h)); },
       30001},
      {"setDiscussionName",
       [&](auto& h) { client.setDiscussionName("d1", "renamed", Success0(h), Error1(h)); }, 30001},
      {"createDiscussion",
       [&](auto& h) { client.createDiscussion("talk", {"u1"}, discussion(h), Error1(h)); }, 30001},
      {"addMemberToDiscussion",
       [&](auto& h) { client.addMemberToDiscussion("d1", {"u2"}, discussion(h), Error1(h)); },
       30001},
      {"removeMemberFromDiscussion",
       [&](auto& h) { client.removeMemberFromDiscussion("d1", "u2", discussion(h), Error1(h)); },
       30001},
      {"quitDiscussion", [&](auto& h) { client.quitDiscussion("d1", discussion(h), Error1(h)); },
       30001},
      {"setDiscussionInviteStatus",
       [&](auto& h) { client.setDiscussionInviteStatus("d1", true, Success0(h), Error1(h)); },
       30001},
      {"syncGroups",
       [&](auto& h) { client.syncGroups({{"g1", "one"}}, Success0(h), Error1(h)); }, 30001},
      {"joinGroup", [&](auto& h) { client.joinGroup("g2", "two", Success0(h), Error1(h)); },
       30001},
      {"quitGroup", [&](auto& h) { client.quitGroup("g1", Success0(h), Error1(h)); }, 30001},
      {"joinChatRoom", [&](auto& h) { client.joinChatRoom("r1", 10, Success0(h), Error1(h)); },
       30001},
      {"quitChatRoom", [&](auto& h) { client.quitChatRoom("r1", Success0(h), Error1(h)); },
       30001},
      {"searchPublicService",
       [&](auto& h) {
         client.searchPublicService(0, "key", [&h](const auto&) { h.add(Ok()); }, Error1(h));
       },
       30001},
      {"subscribePublicService",
       [&](auto& h) { client.subscribePublicService(7, "a8", Success0(h), Error1(h)); }, 30001},
      {"unsubscribePublicService",
       [&](auto& h) { client.unsubscribePublicService(7, "a7", Success0(h), Error1(h)); }, 30001},
      {"downloadMediaFile",
       [&](auto& h) {
         // The URL points at the fixture's HTTP server, so a download that did go out would be
         // visible there.
         client.downloadMediaFile(1, "peer", 1, http_.Url("/p.jpg"), nullptr,
                                  [&h](const std::string&) { h.add(Ok()); },
                                  [&h](KVErrorCode code) { h.add(Failed(code)); });
       },
       30001},
  };
  // Each Heard is held through a unique_ptr so its address stays fixed while the vector grows. The
  // callbacks capture it by reference.
  std::vector<std::unique_ptr<Heard<Outcome>>> heard;
  for (const auto& c : cases) {
    heard.push_back(std::make_unique<Heard<Outcome>>());
    // All calls are made back to back, without waiting, while the user line is still held.
    c.call(*heard.back());
  }
  // Waits on the last listener before checking all of them.
  Settled(*heard.back());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Each call must have heard exactly one failure, with its expected code.
    EXPECT_EQ(heard[i]->values(), std::vector<Outcome>{Failed(cases[i].code)});
  }
  // No query or publish reached the server during the calls.
  EXPECT_EQ(sentSoFar(), sent);
  EXPECT_EQ(StoreContentsOf(other), untouched);
  // Releases the held user line only after every check, so the calls above all ran while it was
  // held.
  LetTheUserLineGo(client);
}

// The client's voice conversion must give the same bytes as the shared KVAMRDataConverter for the
// same input.
TEST_F(SettingsTest, VoiceConversionForwardsToTheConverter) {
  KVIMClient& client = StartClient(std::nullopt);
  // 3200 zero bytes are used as the WAVE input, passed with the arguments 1 and 16.
  const std::vector<uint8_t> wave(3200, 0);
  const std::optional<std::vector<uint8_t>> amr = client.ecodeWAVEToAMR(wave, 1, 16);
  ASSERT_TRUE(amr);
  // The facade result is compared with a direct converter call on the same input, and the decode
  // path is checked the same way on the encoded bytes.
  EXPECT_EQ(amr, KVAMRDataConverter::sharedAMRDataConverter().ecodeWAVEToAMR(wave, 1, 16));
  EXPECT_EQ(client.dcodeAMRToWAVE(*amr),
            KVAMRDataConverter::sharedAMRDataConverter().dcodeAMRToWAVE(*amr));
}

}  // namespace
}  // namespace imlib_test
