// Feeds a peer's answers to the client core's server queries through their
// commands' decoders into the real store: history, the public-service
// account list, a follow and a search, the user's data and sign-on token,
// user and discussion info (a refusal included), a discussion's creation,
// the group hash and the group list, the blacklist and push blocking, quiet
// hours, a chat room's join and first pull, and a file send: its upload
// token, the upload server's reply (status line, headers, body) from a
// loopback server, and the file's address. The transport is a stand-in that
// answers each query at once with the input's next answer. Nothing is
// logged.
//
// ClientInputs.h gives the input's layout: an operation, then the answers
// of its queries in order (and for a file send the upload reply); an answer
// past the end of the input has no payload. make_fuzz_seeds writes a seed
// for every operation.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/client/CCommand.h"
#include "core/client/ClientCodes.h"
#include "core/client/KCloudClient.h"
#include "core/client/Listeners.h"
#include "core/store/Records.h"
#include "core/transport/TransportState.h"
#include "fuzz/ClientHarness.h"
#include "fuzz/ClientInputs.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace KovoCloud;

// Guards the answers and the upload's state: a file send's second query
// and its listener run on the upload thread.
std::mutex g_mutex;
std::condition_variable g_changed;
std::deque<std::optional<fuzz::QueryAnswer>> g_answers;
std::string g_uploadReply;
bool g_uploadDone = false;

fuzz::AnsweringTransport g_transport([](const std::string&) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_answers.empty()) return std::optional<fuzz::QueryAnswer>(fuzz::QueryAnswer{});
  std::optional<fuzz::QueryAnswer> answer = std::move(g_answers.front());
  g_answers.pop_front();
  return answer;
});

fuzz::RawHttpServer& UploadHost() {
  static auto* server = new fuzz::RawHttpServer([](const std::string&) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_uploadReply;
  });
  return *server;
}

// Hears every result and reads every text and record it is given.
struct Listeners : MessageListener,
                   PublishAckListener,
                   BizAckListener,
                   UserInfoListener,
                   DiscussionInfoListener,
                   CreateDiscussionListener,
                   BlacklistInfoListener,
                   PushSettingListener,
                   AccountListener,
                   HistoryMessageListener,
                   TokenListener,
                   ImageListener {
  void OnReceived(const CMessageRecord* m, int32_t) override { fuzz::TouchRecord(*m); }
  void OnAck(int32_t) override {}
  void OnAck(int32_t, int32_t) override {}
  void OnSuccess(const char* userId, const char* name, const char* portraitUri) override {
    for (const char* text : {userId, name, portraitUri}) fuzz::TouchText(text);
  }
  void OnSuccess(const CDiscussionRecord* discussions, int32_t count) override {
    for (int32_t i = 0; i < count; ++i) {
      const CDiscussionRecord& d = discussions[i];
      for (const CDataBuffer* text : {&d.discussionId, &d.name, &d.creatorId, &d.memberIds}) {
        fuzz::TouchText(*text);
      }
    }
  }
  void OnSuccess(const char* text) override { fuzz::TouchText(text); }
  void OnSuccess(const char* startTime, int32_t) override { fuzz::TouchText(startTime); }
  void OnSuccess(const CAccountRecord* accounts, int32_t count) override {
    for (int32_t i = 0; i < count; ++i) {
      const CAccountRecord& a = accounts[i];
      for (const CDataBuffer* text : {&a.accountId, &a.name, &a.portraitUrl, &a.info}) {
        fuzz::TouchText(*text);
      }
    }
  }
  void OnSuccess(const CMessageRecord* messages, int32_t count) override {
    for (int32_t i = 0; i < count; ++i) fuzz::TouchRecord(messages[i]);
  }
  void OnError(int32_t) override {}
  void OnToken(int32_t, const char* token) override { fuzz::TouchText(token); }
  void OnProgress(int32_t percent) override {
    if (percent < 0 || percent > 100) __builtin_trap();
  }
  void OnComplete(int32_t, const char* urlOrPath) override {
    fuzz::TouchText(urlOrPath);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_uploadDone = true;
    g_changed.notify_all();
  }
};
Listeners g_heard;

CGroupRecord Group(const char* id, const char* name) {
  CGroupRecord group{};
  std::snprintf(group.id, sizeof group.id, "%s", id);
  std::snprintf(group.name, sizeof group.name, "%s", name);
  return group;
}

constexpr int32_t kHistoryCategories[] = {Category::kPrivate, Category::kDiscussion,
                                          Category::kGroup, Category::kCustomerService,
                                          Category::kSystem};

// Sends the operation's first query (ClientInputs.h says what the argument
// chooses).
void Run(KCloudClient* c, fuzz::queries::Operation operation, uint8_t a) {
  using namespace fuzz::queries;
  switch (operation) {
    case kHistory:
      return c->LoadHistoryMessage("peer", kHistoryCategories[a % 5], 0, 20, &g_heard);
    case kAccounts:
      return c->DownloadAccounts();
    case kFollow:
      return c->SubscribeAccount("mp1",
                                 a & 1 ? Category::kPublicServiceMc : Category::kPublicServiceMp,
                                 (a & 2) == 0, &g_heard);
    case kSearch:
      return c->SearchAccount("key", a % 3, (a >> 2) & 1, &g_heard);
    case kUserData:
      return c->GetUserData(&g_heard);
    case kUserToken:
      return c->UploadUserInfo("name", "data", a & 1, &g_heard);
    case kUserInfo:
      return c->GetUserInfo(a & 1 ? "peer" : "", &g_heard);
    case kDiscussionInfo:
      return c->GetDiscussionInfo("disc", Category::kDiscussion, &g_heard);
    case kCreateDiscussion: {
      const CGroupRecord users[] = {Group("u1", ""), Group("u2", "")};
      return c->CreateInviteDiscussion("talk", users, 2, &g_heard);
    }
    case kSyncGroups: {
      const CGroupRecord groups[] = {Group("g1", "one"), Group("g2", "two"), Group("g3", "three")};
      return c->SyncGroups(groups, a % 4, &g_heard);
    }
    case kBlacklist:
      return c->GetBlacklist(&g_heard);
    case kBlacklistStatus:
      return c->GetBlacklistStatus("peer", &g_heard);
    case kBlockPush: {
      const int32_t category = a & 1 ? Category::kDiscussion : Category::kPrivate;
      if (a & 2) return c->GetBlockPush("peer", category, &g_heard);
      return c->SetBlockPush("peer", category, a & 4, &g_heard);
    }
    case kQuietHours:
      return c->QueryPushSetting(&g_heard);
    case kFileSend: {
      static const char kData[] = "fuzz file";
      return c->SendFileWithUrl("peer", Category::kPrivate, 1 + a % 3, kData, sizeof kData - 1,
                                &g_heard);
    }
    case kJoinChatRoom:
      return c->JoinChatRoom("room", Category::kChatRoom, a % 50, &g_heard);
    case kOperationCount:
      break;
  }
}

// Waits (bounded) until `done` holds; a stuck command ends the run.
template <typename Predicate>
void Await(const char* what, Predicate done) {
  std::unique_lock<std::mutex> lock(g_mutex);
  if (!g_changed.wait_for(lock, std::chrono::seconds(30), done)) {
    std::fprintf(stderr, "fuzz_client_queries: %s never happened\n", what);
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Silence();
  SetUploadServer("127.0.0.1", UploadHost().Port());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KCloudClient* client = fuzz::InlineClient("queries", &g_transport, &g_heard);
  fuzz::Input input(data, size);
  const auto operation =
      static_cast<fuzz::queries::Operation>(input.Byte() % fuzz::queries::kOperationCount);
  const uint8_t argument = input.Byte();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_answers.clear();
    g_uploadReply = operation == fuzz::queries::kFileSend ? input.LengthPrefixed() : std::string();
    g_uploadDone = false;
    while (!input.Empty()) {
      const uint8_t status = input.Byte() & 7;
      std::string payload = input.LengthPrefixed();
      if (status == fuzz::queries::kTimeOut) {
        g_answers.emplace_back(std::nullopt);
      } else {
        g_answers.emplace_back(
            fuzz::QueryAnswer{fuzz::queries::kStatuses[status], std::move(payload)});
      }
    }
  }
  Run(client, operation, argument);
  if (operation == fuzz::queries::kFileSend) {
    // The upload and what follows it run on the upload thread.
    Await("the file send's result", [] { return g_uploadDone; });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (CCommand::LiveCount() != 0) {
      if (std::chrono::steady_clock::now() > end) {
        std::fprintf(stderr, "fuzz_client_queries: the file send's command never ended\n");
        __builtin_trap();
      }
      std::this_thread::yield();
    }
    // Each send keeps a copy under a new name: the folder would only grow.
    std::error_code ignored;
    std::filesystem::remove_all(client->GetLocalPath() + "/" + fuzz::kFuzzUser, ignored);
  }
  if (CCommand::LiveCount() != 0) {
    std::fprintf(stderr, "fuzz_client_queries: a command outlived its answers\n");
    __builtin_trap();
  }
  return 0;
}
