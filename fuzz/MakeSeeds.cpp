// Writes the seeds of fuzz_client_queries and fuzz_client_storing: bodies
// encoded with the client's own schema, laid out as those targets read
// their inputs (see the comments at the top of each). Every seed reaches the
// success path of its decoder and the store.
//
//   build/fuzz/fuzz/make_fuzz_seeds [CORPUS FOLDER]   (default fuzz/corpus)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/client/ProtoEnv.h"
#include "fuzz/ClientInputs.h"
#include "tests/support/BodyBuilder.h"

namespace {

using KovoCloud::CProtoMessage;
using KovoTest::BodyBuilder;

BodyBuilder& Bodies() {
  // Built on first use and never deleted, so it stays valid until the process exits.
  static BodyBuilder* bodies = new BodyBuilder();
  return *bodies;
}

// A new empty message of the schema type with this short name.
CProtoMessage New(const char* shortName) { return Bodies().New(shortName); }

// Fields of a pushed or pulled message from "bob" (or into `group`).
void FillDown(CProtoMessage& m, const std::string& content, int64_t time, int type = 1,
              const std::string& group = {}) {
  // The content is pasted into JSON unescaped, so a seed's text must hold no quote or backslash.
  BodyBuilder::FillDown(m, "bob", type, group, "KV:TxtMsg", "{\"content\":\"" + content + "\"}",
                        time, 0);
}

std::string Down(const std::string& content, int64_t time, int type = 1,
                 const std::string& group = {}) {
  CProtoMessage m = New("DownStreamMessage");
  FillDown(m, content, time, type, group);
  return BodyBuilder::Bytes(m);
}

// A pull answer (DownStreamMessages) or a history answer
// (HistoryMessagesOuput) of texts.
std::string Listing(const char* shortName, const std::vector<std::string>& texts, int64_t first,
                    int type = 1, const std::string& group = {}) {
  // Entries get the times first, first + 1 and so on, and syncTime is one past the last: {"a",
  // "b"} at 1690000000000 gives 1690000000000 and 1690000000001, syncTime 1690000000002.
  CProtoMessage answer = New(shortName);
  for (size_t i = 0; i < texts.size(); ++i) {
    CProtoMessage entry = answer.AddMessage("list");
    FillDown(entry, texts[i], first + static_cast<int64_t>(i), type, group);
  }
  answer.SetInt("syncTime", first + static_cast<int64_t>(texts.size()));
  // Only the history answer carries hasMsg.
  if (std::string(shortName) == "HistoryMessagesOuput") answer.SetInt("hasMsg", 1);
  return BodyBuilder::Bytes(answer);
}

std::string Echo(const std::string& content) {
  // An own message as it comes back on an echo topic: session 1, the text both as JSON content and
  // as push text.
  CProtoMessage m = New("UpStreamMessage");
  m.SetInt("sessionId", 1);
  m.SetText("classname", "KV:TxtMsg");
  m.SetText("content", "{\"content\":\"" + content + "\"}");
  m.SetText("pushText", content);
  return BodyBuilder::Bytes(m);
}

std::string Notice(int type, int64_t time, const std::string& chatRoom = {}) {
  return Bodies().Notify(type, time, chatRoom);
}

void FillAccount(CProtoMessage info, const std::string& id, const char* kind) {
  info.SetText("mpid", id);
  info.SetText("name", "Account " + id);
  info.SetText("type", kind);
  info.SetInt("time", 1700000000000);
  info.SetText("portraitUrl", "http://127.0.0.1/p/" + id + ".png");
  info.SetText("extra", "{}");
}

std::string Accounts(int status) {
  // Two accounts, mc1 of kind "mc" and mp1 of kind "mp"; the accounts seed passes status 1, the
  // search seed 0.
  CProtoMessage m = New("PullMpOutput");
  m.SetInt("status", status);
  FillAccount(m.AddMessage("info"), "mc1", "mc");
  FillAccount(m.AddMessage("info"), "mp1", "mp");
  return BodyBuilder::Bytes(m);
}

// A text in the one-string body the server uses for tokens, names and
// addresses (AddUnpushPeriodInput).
std::string Text(const std::string& text) {
  // The text travels in startTime, the body's one string field.
  CProtoMessage m = New("AddUnpushPeriodInput");
  m.SetText("startTime", text);
  return BodyBuilder::Bytes(m);
}

// Any payload, for an answer read through its status alone.
std::string StatusOnly() {
  // A non-empty payload, since an empty one would end the command as having no payload (32001)
  // instead of by its status.
  CProtoMessage m = New("ChannelInfosInput");
  m.SetInt("page", 0);
  return BodyBuilder::Bytes(m);
}

std::string LengthPrefixed(const std::string& bytes) {
  std::string out;
  // Low byte first: 300 bytes give 0x2C then 0x01. The length must stay below 65536, or its high
  // bits are lost.
  out += static_cast<char>(bytes.size() & 0xFF);
  out += static_cast<char>(bytes.size() >> 8);
  return out + bytes;
}

// --- fuzz_client_queries ----------------------------------------------------

using namespace fuzz::queries;

std::string Answer(uint8_t status, const std::string& payload) {
  // The status byte is an index into kStatuses by its low three bits: kSuccess stands for 0,
  // kNotMember for 20406, kOne for 1.
  return std::string(1, static_cast<char>(status)) + LengthPrefixed(payload);
}

std::string Query(Operation operation, uint8_t argument,
                  std::initializer_list<std::string> answers) {
  // The operation and argument bytes, then the answers in the order the operation's queries are
  // sent; for kFileSend the first element is the upload server's reply.
  std::string input{static_cast<char>(operation), static_cast<char>(argument)};
  for (const std::string& answer : answers) input += answer;
  return input;
}

// Arguments follow ClientInputs: history 2 picks category 2, sync groups 3 means 3 groups, block
// push 4 blocks and 3 asks about a discussion, user info 1 asks for another user, follow 2
// unfollows, file send 0 and 1 pick media types 1 and 2, join chat room 10 means 10 messages.
std::vector<std::pair<std::string, std::string>> QuerySeeds() {
  CProtoMessage follow = New("MPFollowOutput");
  follow.SetInt("nothing", 0);
  FillAccount(follow.AddMessage("info"), "mp2", "mp");

  CProtoMessage userData = New("DownUserExtendOutput");
  userData.SetInt("nothing", 0);
  userData.SetText("info", "{\"grade\":3}");

  CProtoMessage user = New("GetUserInfoOutput");
  user.SetText("userId", "peer");
  user.SetText("userName", "Peer");
  user.SetText("userPortrait", "http://127.0.0.1/p/peer.png");

  CProtoMessage discussion = New("ChannelInfoOutput");
  discussion.SetInt("type", 2);
  discussion.SetText("channelId", "disc");
  discussion.SetText("channelName", "Class 3B");
  discussion.SetText("adminUserId", "peer");
  for (const char* member : {"peer", "fuzzuser", "bob"})
    discussion.SetText("firstTenUserIds", member);
  discussion.SetInt("openStatus", 1);

  CProtoMessage groupHash = New("GroupHashOutput");
  groupHash.SetInt("result", 1);  // the server's list differs: the list is sent

  CProtoMessage blacklist = New("ChannelInvitationInput");
  for (const char* id : {"bob", "eve"}) blacklist.SetText("users", id);

  CProtoMessage quiet = New("QueryUnpushPeriodOutput");
  quiet.SetInt("isUnpush", 1);
  quiet.SetText("startTime", "22:00:00");
  quiet.SetInt("period", 480);

  CProtoMessage uploadToken = New("GetQNupTokenOutput");
  uploadToken.SetInt("deadline", 1700003600);
  uploadToken.SetText("token", "upload-token");

  // Content-Length 13 counts the 12 bytes of {"key":"k1"} and the newline.
  const std::string uploaded =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
      "Content-Length: 13\r\nConnection: close\r\n\r\n{\"key\":\"k1\"}\n";
  // The upload is refused, so that seed supplies only the token answer and no address answer.
  const std::string refused = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n";

  // create-discussion, group-hash and join-chat-room each carry two answers, one per query their
  // operation sends.
  return {
      {"history-private",
       Query(kHistory, 0,
             {Answer(kSuccess, Listing("HistoryMessagesOuput", {"a", "b"}, 1690000000000))})},
      {"history-group",
       Query(kHistory, 2,
             {Answer(kSuccess, Listing("HistoryMessagesOuput", {"c"}, 1690000000100, 3, "grp"))})},
      {"accounts", Query(kAccounts, 0, {Answer(kSuccess, Accounts(1))})},
      {"follow", Query(kFollow, 0, {Answer(kSuccess, BodyBuilder::Bytes(follow))})},
      {"unfollow", Query(kFollow, 2, {Answer(kSuccess, StatusOnly())})},
      {"search", Query(kSearch, 0, {Answer(kSuccess, Accounts(0))})},
      {"user-data", Query(kUserData, 0, {Answer(kSuccess, BodyBuilder::Bytes(userData))})},
      {"sign-on-token", Query(kUserToken, 0, {Answer(kSuccess, Text("sso-token"))})},
      {"user-info", Query(kUserInfo, 1, {Answer(kSuccess, BodyBuilder::Bytes(user))})},
      {"discussion-info", Query(kDiscussionInfo, 0, {Answer(kSuccess, BodyBuilder::Bytes(discussion))})},
      {"discussion-refused", Query(kDiscussionInfo, 0, {Answer(kNotMember, StatusOnly())})},
      {"create-discussion",
       Query(kCreateDiscussion, 0,
             {Answer(kSuccess, Text("disc2")), Answer(kSuccess, StatusOnly())})},
      {"group-hash",
       Query(kSyncGroups, 3, {Answer(kSuccess, BodyBuilder::Bytes(groupHash)), Answer(kSuccess, StatusOnly())})},
      {"blacklist", Query(kBlacklist, 0, {Answer(kSuccess, BodyBuilder::Bytes(blacklist))})},
      {"blacklist-status", Query(kBlacklistStatus, 0, {Answer(kOne, StatusOnly())})},
      {"block-push", Query(kBlockPush, 4, {Answer(kSuccess, StatusOnly())})},
      {"block-push-query", Query(kBlockPush, 3, {Answer(kOne, StatusOnly())})},
      {"quiet-hours", Query(kQuietHours, 0, {Answer(kSuccess, BodyBuilder::Bytes(quiet))})},
      {"file-send", Query(kFileSend, 0,
                          {LengthPrefixed(uploaded), Answer(kSuccess, BodyBuilder::Bytes(uploadToken)),
                           Answer(kSuccess, Text("http://127.0.0.1/files/k1"))})},
      {"file-send-refused",
       Query(kFileSend, 1, {LengthPrefixed(refused), Answer(kSuccess, BodyBuilder::Bytes(uploadToken))})},
      {"join-chat-room", Query(kJoinChatRoom, 10,
                               {Answer(kSuccess, StatusOnly()),
                                Answer(kSuccess, Listing("DownStreamMessages", {"hi", "all"},
                                                         1690000000200, 4, "room"))})},
  };
}

// --- fuzz_client_storing ----------------------------------------------------

using namespace fuzz::storing;

std::string Push(uint8_t topicAndFlags, const std::string& payload) {
  // Topic index and flags share the byte: kText | kQos1 is 8, kPrivateEcho | kQos1 is 11.
  return std::string(1, static_cast<char>(topicAndFlags)) + LengthPrefixed(payload);
}
// A resend is the control value 6 alone, with no payload.
std::string Resend() { return std::string(1, static_cast<char>(kResend)); }
std::string SetWrites(Control control) {
  // kWritesFull gives 7 | 2 << 3 = 23.
  return std::string(1, static_cast<char>(ControlByte(control)));
}
std::string PullAnswer(const std::string& answer) {
  // The kPullAnswer control byte, 7, then the answer with its length.
  return SetWrites(kPullAnswer) + LengthPrefixed(answer);
}

std::vector<std::pair<std::string, std::string>> StoringSeeds() {
  // The base message time in milliseconds; every storing seed offsets from it.
  const int64_t t = 1690000000000;
  // Three QoS 1 texts at t, t + 1 and t + 2.
  const std::string three = Push(kText | kQos1, Down("one", t)) +
                            Push(kText | kQos1, Down("two", t + 1)) +
                            Push(kText | kQos1, Down("three", t + 2));
  // The full-disk seed redelivers "one" and "two" with the DUP flag and their first times after
  // writes work again; notice-pull-full sends the same notice at t + 50 twice, once while full and
  // once after.
  return {
      {"batch-of-texts", three + Push(kNotice, Notice(0, 0))},
      {"full-disk-then-resent", SetWrites(kWritesFull) + three + SetWrites(kWritesWork) +
                                    Push(kText | kQos1 | kDup, Down("one", t)) +
                                    Push(kText | kQos1 | kDup, Down("two", t + 1))},
      {"read-only-echoes", SetWrites(kWritesReadOnly) + Push(kPrivateEcho | kQos1, Echo("mine")) +
                               Push(kGroupEcho | kQos1, Echo("ours")) + SetWrites(kWritesWork) +
                               Push(kPrivateEcho | kQos1, Echo("mine again"))},
      {"dup-and-resend", Push(kText | kQos1, Down("once", t + 10)) + Resend() +
                             Push(kText | kQos1 | kOwnWrite, Down("later", t + 11)) + Resend()},
      {"notice-pulls", PullAnswer(Listing("DownStreamMessages", {"p1", "p2", "p3"}, t + 20)) +
                           Push(kNotice | kQos1, Notice(1, t + 30))},
      {"notice-pull-full", PullAnswer(Listing("DownStreamMessages", {"q1", "q2"}, t + 40)) +
                               SetWrites(kWritesFull) + Push(kNotice | kQos1, Notice(1, t + 50)) +
                               SetWrites(kWritesWork) + Push(kNotice | kQos1, Notice(1, t + 50))},
      {"chat-room-notice", PullAnswer(Listing("DownStreamMessages", {"c1"}, t + 60, 4, "room")) +
                               Push(kNotice, Notice(2, t + 60, "room")) +
                               Push(kChatEcho | kQos1 | kOwnWrite, Echo("to the room"))},
  };
}

void Write(const std::filesystem::path& folder,
           const std::vector<std::pair<std::string, std::string>>& seeds) {
  // Each seed is written to a file named after it, replacing any file of that name.
  std::filesystem::create_directories(folder);
  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // This check also catches a file that could not be opened; the program exits with 1, naming
    // the path.
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
      std::exit(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A schema that did not register makes New give an invalid message; the program exits with 1
  // before writing anything.
  if (!New("NotifyMsg").IsValid()) {
    std::fprintf(stderr, "the message schema did not register\n");
    return 1;
  }
  // The default folder is relative to the working directory.
  const std::filesystem::path corpus = argc > 1 ? argv[1] : "fuzz/corpus";
  // Each target's seeds go into a subfolder named after the target.
  Write(corpus / "fuzz_client_queries", QuerySeeds());
  Write(corpus / "fuzz_client_storing", StoringSeeds());
  return 0;
}
