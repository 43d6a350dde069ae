#include "core/client/KCloudClient.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "core/client/ArgumentRecords.h"
#include "core/client/CAccountCommand.h"
#include "core/client/CAddRelationCommand.h"
#include "core/client/CChatMessageCommand.h"
#include "core/client/CEnviormentChangeNotifyCallback.h"
#include "core/client/CMessageCommand.h"
#include "core/client/CSMsgSchema.h"
#include "core/client/CSyncMessageCommand.h"
#include "core/client/ClientCodes.h"
#include "core/client/ClientTransport.h"
#include "core/client/ListenerCall.h"
#include "core/client/ConnectCallback.h"
#include "core/client/Listeners.h"
#include "core/client/ProtoEnv.h"
#include "core/store/CDatabase.h"
#include "core/store/CMessageDatabase.h"
#include "core/store/Schema.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"
#include "core/transport/CoreUtil.h"
#include "core/transport/FileTransfer.h"
#include "core/transport/MD5.h"

namespace KovoCloud {

namespace {

constexpr const char* kSdkVersion = "1200";
constexpr int64_t kForcedPullSeconds = 180;

std::atomic<KCloudClient*> g_client{nullptr};
std::atomic<bool> g_workerEnabled{true};
std::atomic<bool> g_deliveryThreadEnabled{true};

// Seconds of the core's monotonic clock: the pulls' pace.
int64_t NowSeconds() { return GetMonotonicMs() / 1000; }

bool FitsLimit(const char* text, size_t limit) {
  return text != nullptr && strnlen(text, limit + 1) <= limit;
}

bool PathExists(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0;
}

// Makes the folder (every missing component) unless it exists.
bool EnsureFolder(const std::string& folder) {
  return PathExists(folder) || MakeDirectories(folder.c_str(), 0700);
}

void OnPublishReceived(CWork* channel, const char* topic, const char* targetId, int32_t qos,
                       bool flag, const unsigned char* payload, uint64_t length,
                       PublishReceipt receipt) {
  KCloudClient* client = g_client.load();
  if (client != nullptr) {
    client->OnNotify(channel, topic, targetId, qos, flag, payload, length, std::move(receipt),
                     true);
  }
}

void OnReceivePassEnded(CWork*) {
  KCloudClient* client = g_client.load();
  if (client != nullptr) client->OnReceivePass();
}

void OnChannelException(int32_t code, const char* text) {
  KCloudClient* client = g_client.load();
  if (client != nullptr) client->OnException(code, text);
}

void OnNaviDataReceived(const char* xml) {
  KCloudClient* client = g_client.load();
  if (client != nullptr) client->OnNaviData(xml);
}

// The part of an echo topic before "Msg" names the conversation category.
int32_t CategoryOfEchoPrefix(const std::string& prefix) {
  if (prefix == "pd") return Category::kDiscussion;
  if (prefix == "pg") return Category::kGroup;
  if (prefix == "chat") return Category::kChatRoom;
  if (prefix == "pc") return Category::kCustomerService;
  if (prefix == "pmc") return Category::kPublicServiceMc;
  if (prefix == "pmp") return Category::kPublicServiceMp;
  return Category::kPrivate;
}

}  // namespace

KCloudClient::KCloudClient()
    : storing_(
          [](const std::function<bool()>& body) {
            return CMessageDatabase::GetInstance()->RunTransaction(body);
          },
          [this](bool failing) {
            // Once per episode: the application hears that received
            // messages wait on the server until the store takes them again.
            if (failing) {
              ReportStatus(ClientCode::kStoreUnavailable, "message store cannot be written",
                           nullptr);
            } else {
              results_.WriteKept();
            }
          }) {}

KCloudClient::~KCloudClient() {
  // Nothing is stored or delivered once the client starts going, but the
  // send results already queued are written and heard first; what their
  // listeners send then is refused at once.
  {
    // Read by Connect under this lock before it arms the connect callback.
    std::lock_guard<std::mutex> signIn(signInMutex_);
    going_ = true;
  }
  // A connect result being taken still uses the client: it ends first; so
  // does the worker, which may be letting waiting sends go.
  ConnectCallback::Instance().Forget(this);
  stopWorker_ = true;
  if (worker_.joinable()) worker_.join();
  // Sends waiting for a login are refused, their results queued with the
  // others.
  held_.Close();
  held_.Release();
  // Deliveries end first: what a listener sends during the last of them is
  // refused, and its result is still written and heard by the storing,
  // which stops only then.
  delivery_.Stop();
  storing_.Stop();
  KCloudClient* self = this;
  g_client.compare_exchange_strong(self, nullptr);
}

KCloudClient* KCloudClient::GetInstance() { return g_client.load(); }

bool KCloudClient::Init(const char* appKey, const char* appName, const char* deviceId,
                        const char* localPath, const char* documentsPath) {
  // Refused before anything changes: the texts have fixed limits.
  if (!FitsLimit(appKey, kMaxClientText) || !FitsLimit(appName, kMaxClientText) ||
      !FitsLimit(deviceId, kMaxClientText) || !FitsLimit(localPath, kMaxClientText) ||
      !FitsLimit(documentsPath, kMaxClientText)) {
    KV_CLOG("parameter invalid\n");
    return false;
  }
  DatabaseUpgrade(appKey, documentsPath);
  localPath_ = localPath;
  documentsPath_ = documentsPath;
  appKey_ = appKey;
  appName_ = appName;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    deviceId_ = deviceId;
  }
  // The schema is registered before any thread that decodes can reach the
  // client, so the environment is never written while read.
  protoEnv_ = std::make_unique<CProtoEnv>();
  std::string error;
  schemaReady_ = protoEnv_->Register(kCSMsgDescriptorSet, kCSMsgDescriptorSetSize, &error);
  if (!schemaReady_) KV_CLOG_AS("Init", "register pb data error:%s.\n", error.c_str());

  // Storing and deliveries have their threads before anything can be
  // received.
  if (g_deliveryThreadEnabled && !delivery_.Start()) {
    KV_CLOG("delivery thread not started; messages reach the listener on the receiving thread\n");
  }
  if (g_deliveryThreadEnabled && !storing_.Start()) {
    KV_CLOG("storing thread not started; messages are stored on the receiving thread\n");
  }
  g_client = this;
  SetPublishCallback(&OnPublishReceived);
  SetReceivePassCallback(&OnReceivePassEnded);
  SetExceptionCallback(&OnChannelException);
  SetNaviDataCallback(&OnNaviDataReceived);
  if (!worker_.joinable() && g_workerEnabled) StartWorker();
  return true;
}

void KCloudClient::DatabaseUpgrade(const char* appKey, const char* documentsPath) {
  std::string base = documentsPath;
  if (base.empty() || base.back() != '/') base += "/";
  base += appKey;
  KV_CLOG("CC-Biz:upadate database latestVersion:%s\n", kLatestDatabaseVersion);
  CDatabase database;
  database.UpgradeAll(base, kLatestDatabaseVersion, kSdkVersion);
}

bool KCloudClient::SetDeviceId(const char* deviceId) {
  if (!FitsLimit(deviceId, kMaxClientText)) return false;
  std::lock_guard<std::mutex> lock(stateMutex_);
  deviceId_ = deviceId;
  return true;
}

void KCloudClient::SetDeviceInfo(const char* manufacturer, const char* model,
                                 const char* osVersion, const char* network,
                                 const char* carrier) {
  ClientTransport().SetDevInfo(manufacturer, model, osVersion, network, carrier);
}

void KCloudClient::OnNaviData(const char* xml) {
  NaviDataListener* listener = naviListener_;
  if (listener != nullptr) listener->OnNaviData(xml);
}

bool KCloudClient::StartWorker() {
  if (worker_.joinable()) return false;
  try {
    worker_ = std::thread([this] {
      while (!stopWorker_) {
        WorkerTick();
        // Awake when the oldest waiting send's time is up.
        int64_t pause = 1000;
        if (const std::optional<int64_t> due = held_.NextDeadline()) {
          pause = std::clamp<int64_t>(*due - GetMonotonicMs(), 1, pause);
        }
        SleepMilliseconds(static_cast<int32_t>(pause));
      }
    });
  } catch (const std::system_error&) {
    return false;  // no periodic pulls then
  }
  return true;
}

void KCloudClient::SetWorkerEnabledForTesting(bool enabled) { g_workerEnabled = enabled; }

void KCloudClient::SetDeliveryThreadEnabledForTesting(bool enabled) {
  g_deliveryThreadEnabled = enabled;
}

void KCloudClient::WorkerTick() {
  if (connected_ && NowSeconds() - lastPullTime_ > kForcedPullSeconds) SyncMessage(true);
  // Space may have come back without anything else being stored.
  WriteKeptResults();
  // Sends that have waited as long as a login may take are refused.
  held_.Release();
}

// --- Connection ------------------------------------------------------------

std::string KCloudClient::BaseFolder() const {
  std::string base = documentsPath_;
  if (base.empty() || base.back() != '/') base += "/";
  return base + appKey_;
}

std::string KCloudClient::TokenDigest() const {
  std::string token;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    token = token_;
  }
  return MD5(token).HexDigest();
}

void KCloudClient::Connect(const char* token, ConnectAckListener* listener) {
  if (!FitsLimit(token, kMaxTokenText)) {
    KV_CLOG("parameter invalid\n");
    if (listener != nullptr) listener->OnConnectAck(ClientCode::kParameterInvalid, "parameter invalid");
    return;
  }
  std::string deviceId;
  ConnectCallback& callback = ConnectCallback::Instance();
  {
    // The turn: the transport keeps the channel its last call made, so two
    // connects inside it at once would leave the client recording one
    // channel while the transport kept the other. No application code runs
    // inside it (AfterConnect); should code the transport's call reaches
    // connect again on this thread, that connect goes on and the outer one
    // records nothing.
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(channelMutex_);
    channelKnown_.wait(lock, [&] { return !channelPending_ || connectingThread_ == self; });
    channelPending_ = true;
    connectingThread_ = self;
    endsAtConnect_ = endsTold_;
  }
  uint64_t connect = 0;
  uint64_t login = 0;
  bool going = false;
  CWork* channel = nullptr;
  try {
    {
      std::lock_guard<std::mutex> signIn(signInMutex_);
      connect = ++connects_;
      login = connects_ + disconnects_;
      // The destructor sets this under the same lock: no connect arms the
      // callback for a client that goes.
      going = going_;
      if (!going) {
        // Sends made for a user wait for this login's answer from now on,
        // before the user is cleared.
        held_.BeginLogin(login);
        {
          std::lock_guard<std::mutex> lock(stateMutex_);
          // Another login may be another user: the channel of the one
          // before is set aside with the user, so that nothing goes out on
          // it as the next user's until the new channel is recorded (the
          // transport replaces it anyway). The same login keeps both, as
          // the transport may keep the channel: what that channel brings
          // meanwhile is still stored for its user, not declined as
          // nobody's.
          if (token_ != token) {
            channel_ = nullptr;
            userId_.clear();
          }
          token_ = token;
          deviceId = deviceId_;
        }
        std::string storedUser;
        if (FindUserByToken(token, &storedUser)) SetUserId(storedUser);
        callback.Arm(this, listener);
      }
    }
    // Not held here: the transport may give the result on this thread.
    if (!going) {
      channel = ClientTransport().CreateAChannel(appName_.c_str(), localPath_.c_str(),
                                                 deviceId.c_str(), appKey_.c_str(), token,
                                                 &callback);
    }
  } catch (...) {
    // A call that failed gives no answer: the turn goes back, a result
    // given before the throw is told, and the sends waiting for this login
    // are refused.
    for (std::function<void()>& finish : EndConnectTurn(connect, nullptr, false)) finish();
    DecideHeldSends(login, false);
    throw;
  }
  if (going) {
    EndConnectTurn(connect, nullptr, false);
    if (listener != nullptr) {
      CallListener("connect", [&] {
        listener->OnConnectAck(ClientCode::kClientUninitialized, "client uninitialized");
      });
    }
    return;
  }
  for (std::function<void()>& finish : EndConnectTurn(connect, channel, true)) finish();
}

std::vector<std::function<void()>> KCloudClient::EndConnectTurn(uint64_t connect, CWork* channel,
                                                                bool record) {
  std::vector<std::function<void()>> results;
  {
    std::lock_guard<std::mutex> signIn(signInMutex_);
    std::lock_guard<std::mutex> lock(channelMutex_);
    // A connect made meanwhile on this thread recorded its own channel,
    // which this one may be the replaced predecessor of, and gave the turn
    // back itself.
    if (connects_ == connect) {
      if (record) channel_ = channel;
      channelPending_ = false;
      results = std::exchange(afterConnect_, {});
    }
  }
  channelKnown_.notify_all();
  return results;
}

void KCloudClient::AfterConnect(std::function<void()> finish) {
  std::lock_guard<std::mutex> lock(channelMutex_);
  afterConnect_.push_back(std::move(finish));
}

std::unique_lock<std::mutex> KCloudClient::HoldForConnectResult(const CWork* answering,
                                                                bool* current, uint64_t* signIn,
                                                                uint64_t* ends,
                                                                bool* insideConnect) {
  const std::thread::id self = std::this_thread::get_id();
  {
    std::unique_lock<std::mutex> lock(channelMutex_);
    // A result given inside CreateAChannel, on the connecting thread itself,
    // comes before the channel can be recorded.
    if (connectingThread_ != self) {
      channelKnown_.wait_for(lock, std::chrono::seconds(10), [this] { return !channelPending_; });
    }
  }
  std::unique_lock<std::mutex> hold(signInMutex_);
  bool insideCreate;
  {
    std::lock_guard<std::mutex> lock(channelMutex_);
    insideCreate = channelPending_ && connectingThread_ == self;
    // A channel given again inside the connect's call may have dropped
    // since the connect began; any other result comes from a channel
    // recorded by now, whose ends count from here.
    *ends = insideCreate ? endsAtConnect_ : endsTold_;
  }
  *current = answering == nullptr || insideCreate || answering == channel_.load();
  *signIn = connects_ + disconnects_;
  *insideConnect = insideCreate;
  return hold;
}

bool KCloudClient::CountConnectedIfStill(uint64_t signIn, uint64_t ends) {
  {
    std::lock_guard<std::mutex> hold(signInMutex_);
    // With the lock that ReportStatus marks an end under, so that an end
    // told from now on comes after this mark.
    std::lock_guard<std::mutex> lock(channelMutex_);
    if (connects_ + disconnects_ != signIn || endsTold_ != ends) return false;
    // What the server sent the connection before (one that ended unread, a
    // publish crossing a sign-out) comes with the login's pull: no push
    // moves the position past it before that pull is stored.
    HoldPositionForNextPull();
    MarkConnected(true);
  }
  AfterConnectedChanged(true);
  return true;
}

bool KCloudClient::SignInStands(uint64_t signIn, uint64_t ends, int32_t* endedSince) {
  *endedSince = 0;
  std::lock_guard<std::mutex> hold(signInMutex_);
  std::lock_guard<std::mutex> lock(channelMutex_);
  if (connects_ + disconnects_ != signIn) return false;
  if (endsTold_ == ends) return true;
  *endedSince = lastEndCode_;
  return false;
}

void KCloudClient::RetellEnd(int32_t code) { ReportStatus(code, "connection ended", nullptr); }

bool KCloudClient::FindUserByToken(const char* token, std::string* userId) {
  CDatabase database;
  *userId = database.FindUserByToken(BaseFolder(), MD5(token != nullptr ? token : "").HexDigest());
  return !userId->empty();
}

bool KCloudClient::SetUserId(const std::string& userId) {
  CMessageDatabase* db = CMessageDatabase::GetInstance();
  // Once the user has changed, the previous user's file must not stay open:
  // the new user's messages and pull position would land in it.
  auto fail = [this, db] {
    db->Close();
    // What was stored before is no longer delivered either.
    delivery_.FollowUser({});
    return false;
  };
  // The id comes from the server or a stored file and becomes a folder name.
  if (!IsSafePathComponent(userId)) {
    KV_CLOG("user id is not a safe folder name (%zu chars)\n", userId.size());
    return fail();
  }
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // No message of another user reaches the listener from now on; the
    // same user's (a reconnect's) go on, and after a sign-out they are
    // heard again. With the user, so that a message received as this user
    // is delivered in this user's session.
    delivery_.FollowUser(userId);
    if (userId == userId_ && db->IsOpen()) return true;
    userId_ = userId;
  }
  const std::string cacheFolder = localPath_ + "/" + userId + "/Cache/";
  if (cacheFolder.size() > kMaxFolderText || !EnsureFolder(cacheFolder)) {
    KV_CLOG("failed to create cache Dir %s\n", cacheFolder.c_str());
    return fail();
  }
  // Media saves and partial downloads that a killed process left midway
  // only take space: gone before anything here reads these folders.
  SweepSavesLeftByEarlierProcesses(cacheFolder, true);
  SweepSavesLeftByEarlierProcesses(localPath_, false);
  const std::string databaseFolder = documentsPath_ + "/" + appKey_ + "/" + userId + "/";
  KV_CLOG("Database Dir %s\n", databaseFolder.c_str());
  if (databaseFolder.size() > kMaxFolderText || !EnsureFolder(databaseFolder)) {
    KV_CLOG("failed to create database Dir %s\n", databaseFolder.c_str());
    return fail();
  }
  if (!db->InitDir(databaseFolder.c_str(), userId.c_str(), SparedRowsOf(userId))) {
    return false;
  }
  // What the user's sends left kept while another store was open.
  WriteKeptResults();
  // The stored login is also the first write: a store that opens but cannot
  // be written (read-only, full) would take nothing that arrives, so it is
  // refused like one that does not open.
  if (!db->SaveSession(TokenDigest().c_str())) {
    KV_CLOG("the store of the user cannot be written\n");
    return fail();
  }
  return true;
}

void KCloudClient::Disconnect(int32_t code) {
  // Signed out: nothing stored reaches the listener until the next login.
  // With push kept the user stays the user, and what is stored is heard.
  if (code == kSignOutReason) delivery_.FollowUser({});
  EndConnection(code, false);
}

void KCloudClient::DisconnectForRelogin(int32_t code) {
  // The user stays the user of the deliveries whatever the code: the login
  // that follows decides (SetUserId).
  EndConnection(code, true);
}

void KCloudClient::EndConnection(int32_t code, bool relogin) {
  CWork* channel;
  {
    std::lock_guard<std::mutex> signIn(signInMutex_);
    ++disconnects_;
    channel = channel_.exchange(nullptr);
    if (relogin) {
      // The same user logs in again at once: a send made from now on
      // waits for that login (the next Connect's), as one made while it
      // runs does, instead of being refused for want of a connection.
      // Should none begin within as long as a login may take, sends are
      // refused at once again.
      held_.BeginLogin(connects_ + disconnects_, GetMonotonicMs() + CHeldSends::kWaitMs);
    } else {
      // No login answer is waited for any more.
      held_.EndLogin(CHeldSends::kAnyLogin, false);
    }
  }
  if (channel != nullptr) ClientTransport().DestroyChannel(code);
  SetConnected(false);
  accountsLoaded_ = false;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    pendingTimes_.clear();
  }
  held_.Release();
}

void KCloudClient::SetConnected(bool connected) {
  MarkConnected(connected);
  AfterConnectedChanged(connected);
}

void KCloudClient::MarkConnected(bool connected) {
  // The clock first: a worker pass that finds the client connected finds
  // it at 0 too, and makes the login's one pull. The other way round, a
  // pass between the two could start that pull only for the clock to be
  // set back to 0 under it, and the next pass would force a second pull
  // while the first still ran.
  lastPullTime_ = 0;
  connected_ = connected;
}

void KCloudClient::AfterConnectedChanged(bool connected) {
  // Results kept while the store could not be written are tried again, off
  // this thread (the channel's, which never waits for the store).
  WriteKeptResults();
  if (!connected) {
    // The reset leaves the rows of the sends still waiting, and those whose
    // results are known but not written.
    CMessageDatabase* db = CMessageDatabase::GetInstance();
    db->ResetSendingMessages(SparedRowsOf(db->OpenUserId()));
  }
}

void KCloudClient::OnException(int32_t code, const char* text) {
  ReportStatus(code, text, ClientTransport().ChannelOfThisThread());
}

void KCloudClient::OnConnectFailed(int32_t code) {
  // The current connect's result (ConnectCallback has checked it is).
  ReportStatus(code, "connect exception", nullptr);
}

void KCloudClient::ReportStatus(int32_t code, const char* text, const CWork* from) {
  if (code == 0) return;
  bool offline = false;
  switch (code) {
    case 30002: case 30011: case 30013: case 31010: case 31011:
      offline = true;
      break;
    default:
      break;
  }
  {
    // Under the lock that records a connect's channel: a status of the
    // channel the client has is taken before a new one is recorded, so the
    // new login's connected mark comes after it; once a later connect or a
    // disconnect has set the channel aside, what it still tells is its own
    // login's and changes nothing of the current one, nor is it told.
    std::lock_guard<std::mutex> lock(channelMutex_);
    if (from != nullptr && from != channel_.load()) {
      KV_CLOG("status %d of a connection set aside, ignored\n", code);
      return;
    }
    if (offline) {
      MarkConnected(false);
      ++endsTold_;
      lastEndCode_ = code;
    }
  }
  if (offline) AfterConnectedChanged(false);
  // Told once the client counts itself offline: the listener may connect
  // again from its call.
  ExceptionListener* listener = exceptionListener_;
  if (listener != nullptr) {
    CallListener("exception",
                 [&] { listener->OnConnectException(code, text != nullptr ? text : ""); });
  }
}

void KCloudClient::EnvironmentChangeNotify(int32_t code, const char* data, int32_t length,
                                           EnvironmentChangeNotifyListener* listener) {
  CEnviormentChangeNotifyCallback* callback;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!envCallback_) envCallback_ = std::make_unique<CEnviormentChangeNotifyCallback>(this, listener);
    callback = envCallback_.get();
  }
  ClientTransport().NotifyEnvironmentChange(channel_, code, data, length, callback);
}

void KCloudClient::DownloadAccounts() {
  KV_CLOG("DownloadAccounts>>>\n");
  PostCommand<CAccountCommand>(this);
}

// --- Incoming publishes and pulls --------------------------------------------

void KCloudClient::OnNotify(CWork* channel, const char* topicText, const char* targetIdText,
                            int32_t qos, bool redelivered, const unsigned char* payload,
                            uint64_t length, PublishReceipt receipt, bool gathered) {
  const std::string topic = topicText != nullptr ? topicText : "";
  const std::string targetId = targetIdText != nullptr ? targetIdText : "";
  KV_CLOG("Method:%s\n", topic.c_str());
  // Taken before anything is stored: a switch meanwhile keeps this
  // publish's message from the next user's listener and out of the next
  // user's store, and so does the switch before it when the publish comes
  // on the channel of the login it replaced.
  uint64_t session = 0;
  const std::string userId = PublishUser(channel, &session);
  std::vector<uint8_t> bytes(payload, payload + (payload != nullptr ? length : 0));

  CMessageStoring::Job job;
  job.receipt = std::move(receipt);
  // What recognises this publish when the server sends it again: only one
  // that is owed a PUBACK can come again.
  std::optional<CRedeliveryMemory::Key> key;
  if (job.receipt.Owed()) {
    key = CRedeliveryMemory::MakeKey(userId, topic, targetId, bytes.data(), bytes.size());
  }
  // Filled while storing, handed to the delivery queue after the commit.
  auto record = std::make_shared<std::unique_ptr<CMessageRecord>>();
  const auto deliver = [this, record, session] {
    if (*record && (*record)->messageId != -1) QueueDelivery(std::move(*record), session);
  };
  std::function<CMessageStoring::Outcome()> store;
  if (GetProtoEnv() == nullptr) {
    KV_CLOG("no schema; publish dropped\n");
  } else if (topic == "s_msg") {
    auto movedPosition = std::make_shared<bool>(false);
    store = [this, bytes = std::move(bytes), record, userId, qos, movedPosition] {
      CProtoMessage message =
          GetProtoEnv()->Parse("com.kcloud.sdk.DownStreamMessage", bytes.data(), bytes.size());
      if (!message.IsValid()) {
        KV_CLOG("payload of %s does not decode\n", "s_msg");
        return CMessageStoring::Outcome::kStored;  // nothing to keep
      }
      if (!TakesPublishOf(userId)) return CMessageStoring::Outcome::kDropped;
      *record = std::make_unique<CMessageRecord>();
      return HandleDownStreamMessage(userId, message, record->get(), qos, movedPosition.get()) ==
                     SaveOutcome::kFailed
                 ? CMessageStoring::Outcome::kFailed
                 : CMessageStoring::Outcome::kStored;
    };
    job.committed = [this, deliver, movedPosition] {
      // The position moved with this commit: the forced pull can wait.
      if (*movedPosition) lastPullTime_ = NowSeconds();
      deliver();
    };
  } else if (topic == "s_ntf") {
    job.committed = [this, bytes = std::move(bytes)] { OnNotifyMessage(bytes); };
  } else {
    const size_t at = topic.find("Msg");
    if (at == std::string::npos || at < 2) {
      KV_CLOG("topic %s ignored\n", topic.c_str());
    } else {
      // The user's own message, sent from another login and echoed back.
      const int32_t category = CategoryOfEchoPrefix(topic.substr(0, at));
      store = [this, bytes = std::move(bytes), record, userId, targetId, category, topic] {
        return StoreEcho(topic, bytes, userId, targetId, category, record.get());
      };
      job.committed = deliver;
    }
  }
  if (store && key) {
    StoreOnceAcknowledged(job, std::move(store), std::move(*key), redelivered);
  } else {
    job.store = std::move(store);
  }
  storing_.Post(std::move(job), !gathered);
}

void KCloudClient::StoreOnceAcknowledged(CMessageStoring::Job& job,
                                         std::function<CMessageStoring::Outcome()> store,
                                         CRedeliveryMemory::Key key, bool redelivered) {
  // The publish's entry in the memory, and whether this job made it.
  struct Entry {
    uint64_t ticket = 0;
    bool made = false;
  };
  auto entry = std::make_shared<Entry>();
  job.store = [this, store = std::move(store), key = std::move(key), redelivered, entry] {
    // Found only when it was stored (and committed, or is in this very
    // batch) but not acknowledged: acknowledged again, nothing stored and
    // nothing handed on.
    if (redelivered && (entry->ticket = unacknowledged_.Find(key)) != 0) {
      KV_CLOG("redelivered %s already stored; acknowledged only\n", key.topic.c_str());
      return CMessageStoring::Outcome::kStored;
    }
    const CMessageStoring::Outcome outcome = store();
    if (outcome == CMessageStoring::Outcome::kStored) {
      entry->ticket = unacknowledged_.Remember(key);
      entry->made = true;
    }
    return outcome;
  };
  job.acknowledged = [this, entry](bool sent) {
    if (sent && entry->ticket != 0) unacknowledged_.Forget(entry->ticket);
  };
  // Rolled back: nothing of it is stored any more.
  job.failed = [this, entry] {
    if (entry->made) unacknowledged_.Forget(entry->ticket);
  };
}

void KCloudClient::OnReceivePass() { storing_.Wake(); }

bool KCloudClient::TakesPublishOf(const std::string& userId) {
  if (CMessageDatabase::GetInstance()->IsOpenFor(userId)) return true;
  KV_CLOG("publish declined; the pull position waits for the next pull\n");
  HoldPositionForNextPull();
  // The forced pull, at the worker's next pass once connected.
  lastPullTime_ = 0;
  return false;
}

void KCloudClient::HoldPositionForNextPull() {
  // Only a pull numbered from here on is sure to ask from a position before
  // what may be missing (a pull already sent may have been answered before
  // it reached the server); a hold for a later pull than one still awaited
  // replaces it.
  const uint64_t next = pullsMade_.load() + 1;
  uint64_t held = positionHeldUntil_.load();
  while (held < next && !positionHeldUntil_.compare_exchange_weak(held, next)) {
  }
}

void KCloudClient::ReleasePosition(uint64_t pull) {
  uint64_t held = positionHeldUntil_.load();
  while (held != 0 && pull >= held && !positionHeldUntil_.compare_exchange_weak(held, 0)) {
  }
}

void KCloudClient::OnNotifyMessage(const std::vector<uint8_t>& bytes) {
  CProtoMessage notify =
      GetProtoEnv()->Parse("com.kcloud.sdk.NotifyMsg", bytes.data(), bytes.size());
  if (!notify.IsValid()) {
    KV_CLOG("payload of %s does not decode\n", "s_ntf");
  } else if (notify.GetInt("type") == 1) {
    const int64_t time = notify.GetInt("time");
    int64_t syncTime = 0;
    CMessageDatabase::GetInstance()->GetSyncTime(&syncTime);
    KV_CLOG("s_ntf NtfTime[%lld] SyncTime[%lld]\n", static_cast<long long>(time),
            static_cast<long long>(syncTime));
    if (time > syncTime) {
      // Queued before the look at the pull: a pull that ends meanwhile (on
      // the delivery or the channel's thread) finds it waiting, or the look
      // finds none running and pulls it here. Looked at first, it could be
      // queued just after that pull's end had found nothing, and wait for
      // the forced pull.
      std::function<void()> step;
      {
        std::lock_guard<std::mutex> lock(stateMutex_);
        pendingTimes_.push_back(time);
        step = notificationStep_;
      }
      if (step) step();
      if (!IsPulling()) PullPending();
    }
  } else if (notify.Count("chrmId") > 0) {
    PostCommand<CChatMessageCommand>(
        this, new CChatMessageArgs(notify.GetText("chrmId").c_str(), notify.GetInt("time"), 0));
  }
}

CMessageStoring::Outcome KCloudClient::StoreEcho(const std::string& topic,
                                                 const std::vector<uint8_t>& bytes,
                                                 const std::string& userId,
                                                 const std::string& targetId, int32_t category,
                                                 std::unique_ptr<CMessageRecord>* out) {
  CProtoMessage up = GetProtoEnv()->Parse("com.kcloud.sdk.UpStreamMessage", bytes.data(),
                                          bytes.size());
  if (!up.IsValid()) {
    KV_CLOG("payload of %s does not decode\n", topic.c_str());
    return CMessageStoring::Outcome::kStored;  // nothing to keep
  }
  if (!TakesPublishOf(userId)) return CMessageStoring::Outcome::kDropped;
  CMessageDatabase* db = CMessageDatabase::GetInstance();
  const std::string content = up.GetText("content");
  const std::string pushText = up.GetText("pushText");
  const std::string appData = up.GetText("appData");
  const std::string classname = up.GetText("classname");
  const bool stored = (GetTypeFlags(classname) & kTypeFlagStored) != 0;
  const int64_t now = GetTimeMs();
  int64_t messageId = 0;
  if (stored) {
    bool created = false, duplicate = false;
    messageId = db->SaveMessage(targetId.c_str(), category, classname.c_str(), userId.c_str(),
                                content.c_str(), pushText.c_str(), appData.c_str(), false, 1,
                                SentStatus::kSent, now, now, timeDelta_, &created, &duplicate);
    if (OutcomeOfSave(messageId, duplicate) == SaveOutcome::kFailed) {
      return CMessageStoring::Outcome::kFailed;
    }
    if (created) AddRelation(targetId.c_str(), category);
  }
  auto record = std::make_unique<CMessageRecord>();
  record->messageId = messageId;
  record->direction = false;
  record->readStatus = 1;
  record->sentStatus = SentStatus::kSent;
  record->sentTime = now;
  record->receivedTime = now;
  record->targetId.SetText(targetId.c_str());
  record->categoryId = category;
  record->senderUserId.SetText(userId.c_str());
  record->objectName.SetText(classname.c_str());
  record->content.SetText(content.c_str());
  record->pushContent.SetText(pushText.c_str());
  record->pushData.SetText(appData.c_str());
  *out = std::move(record);
  return CMessageStoring::Outcome::kStored;
}

void KCloudClient::WriteSendResult(const std::string& userId, int64_t messageId,
                                   std::function<bool()> write, std::function<void()> answer) {
  // Every result goes through the storing queue: heard on its thread, one
  // at a time, after everything received before it, and a result made
  // inside a listener only joins the queue. The caller never waits.
  const bool onRow = write && messageId > 0;
  // Until it is on the row, a reset of sending rows leaves the row alone.
  if (onRow) results_.Queue(userId, messageId);
  CMessageStoring::Job job;
  // Somebody waits to hear it: not dropped when the client goes.
  job.runAtStop = true;
  if (write) {
    // Written only into the store of the user who sent it; with another
    // user's store open (or none) it is kept until theirs is. It replaces
    // what an earlier result of the row left kept. True when it is on the
    // row (in the caller's transaction) or kept (`kept` then turns true).
    auto record = [this, userId, messageId, write](bool& kept) {
      results_.Forget(userId, messageId);
      if (CMessageDatabase::GetInstance()->IsOpenFor(userId)) return write();
      results_.Keep({userId, messageId, write});
      kept = true;
      return true;
    };
    job.store = [record] {
      bool kept = false;
      return record(kept) ? CMessageStoring::Outcome::kStored : CMessageStoring::Outcome::kFailed;
    };
    // The result does not depend on the rest of its batch: after a
    // rollback it is written again on its own. One the store still cannot
    // take is kept and written once it can; it is heard all the same, or
    // the send would never end.
    job.failed = [this, record, write, answer, messageId, userId, onRow] {
      bool kept = false;
      if (!CMessageDatabase::GetInstance()->RunTransaction([&] { return record(kept); }) &&
          !kept) {
        KV_CLOG("send result not recorded: the store cannot be written; kept until it can\n");
        results_.Keep({userId, messageId, write});
      }
      if (onRow) results_.Unqueue(userId, messageId);
      CSendResults::Hear(answer);
    };
  }
  job.committed = [this, answer = std::move(answer), messageId, userId, onRow] {
    if (onRow) results_.Unqueue(userId, messageId);
    CSendResults::Hear(answer);
  };
  storing_.Post(std::move(job));
}

void KCloudClient::WriteKeptResults() {
  if (results_.KeptCount() == 0) return;
  // On the storing thread, like every other write of a send result.
  CMessageStoring::Job job;
  job.committed = [this] { results_.WriteKept(); };
  storing_.Post(std::move(job));
}

void KCloudClient::StorePulledAnswer(const std::string& userId, PulledAnswer answer) {
  auto kept = std::make_shared<std::vector<std::unique_ptr<CMessageRecord>>>();
  auto session = std::make_shared<uint64_t>(0);
  auto moved = std::make_shared<bool>(false);  // the position is the answer's
  CMessageStoring::Job job;
  const bool movesPosition = answer.movesPosition;
  std::function<bool()> wanted = answer.wanted;
  // The answer belongs to the user the pull was made for: after a switch it
  // neither lands in the next user's store nor moves their position.
  job.store = [this, bytes = std::move(answer.bytes), kept, movesPosition, wanted, userId,
               session, moved] {
    if (!CMessageDatabase::GetInstance()->IsOpenFor(userId)) {
      KV_CLOG("pull answer of a user whose store is not open any more, dropped\n");
      return CMessageStoring::Outcome::kDropped;
    }
    // The session of the user's messages as they are stored, not as the
    // pull was sent: the user may have signed in again meanwhile.
    *session = delivery_.SessionOf(userId);
    CProtoMessage parsed =
        GetProtoEnv() != nullptr
            ? GetProtoEnv()->Parse("com.kcloud.sdk.DownStreamMessages", bytes.data(), bytes.size())
            : CProtoMessage();
    if (!parsed.IsValid()) {
      KV_CLOG("pull answer does not decode (%zu bytes)\n", bytes.size());
      return CMessageStoring::Outcome::kStored;  // nothing to keep, nothing to ask again
    }
    const int64_t syncTime = parsed.GetInt("syncTime");
    const int count = parsed.Count("list");
    KV_CLOG("syncTime[%lld] DownStreamMessages size %d\n", static_cast<long long>(syncTime), count);
    for (int i = 0; i < count && (!wanted || wanted()); ++i) {
      auto record = std::make_unique<CMessageRecord>();
      if (HandleDownStreamMessage(userId, parsed.GetMessage("list", i), record.get(), 0) ==
          SaveOutcome::kFailed) {
        return CMessageStoring::Outcome::kFailed;
      }
      if (record->messageId != -1) kept->push_back(std::move(record));
    }
    // The position moves with the messages, in the same transaction: a
    // failure leaves both, and the next pull asks for them again.
    if (!movesPosition) return CMessageStoring::Outcome::kStored;
    if (!MoveSyncTime(syncTime)) return CMessageStoring::Outcome::kFailed;
    *moved = true;
    return CMessageStoring::Outcome::kStored;
  };
  job.committed = [this, kept, session, moved, pull = answer.pull,
                   wanted = std::move(answer.wanted), done = std::move(answer.done)] {
    // What may have been missing before this pull began (declined, left
    // unread by a connection that ended) is in its answer, stored.
    if (*moved && pull != 0) ReleasePosition(pull);
    // Delivered off the storing thread, paced, in the order received.
    CMessageDelivery::Batch batch;
    batch.records = std::move(*kept);
    batch.session = *session;
    batch.paced = true;
    batch.wanted = wanted;
    batch.done = done;
    QueueDelivery(std::move(batch));
  };
  // Dropped, the pull ends as one whose answer could not be stored.
  job.dropped = answer.failed;
  job.failed = std::move(answer.failed);
  storing_.Post(std::move(job));
}

bool KCloudClient::MoveSyncTime(int64_t syncTime) {
  CMessageDatabase* db = CMessageDatabase::GetInstance();
  // SetSyncTime answers false also when the position is already further.
  db->SetSyncTime(syncTime);
  int64_t stored = 0;
  return db->GetSyncTime(&stored) && stored >= syncTime;
}

KCloudClient::SaveOutcome KCloudClient::HandleDownStreamMessage(const std::string& userId,
                                                                const CProtoMessage& message,
                                                                CMessageRecord* record,
                                                                int32_t qos, bool* movedPosition) {
  const std::string fromUserId = message.GetText("fromUserId");
  const int32_t type = static_cast<int32_t>(message.GetInt("type"));
  const bool grouped = type == Category::kDiscussion || type == Category::kGroup ||
                       type == Category::kChatRoom;
  const std::string targetId = grouped ? message.GetText("groupId") : fromUserId;
  const std::string classname = message.GetText("classname");
  const std::string content = message.GetText("content");
  const int64_t sentTime = message.GetInt("dataTime");
  record->sentTime = sentTime;
  const auto status = static_cast<uint32_t>(message.GetInt("status"));
  // Not while held for a pull (a declined message, a login's): the position
  // would pass what that pull is to bring, and it would ask from after it.
  const bool movesSyncTime = (status & 0x1) != 0 && qos == 1 && positionHeldUntil_.load() == 0;

  bool registered = false;
  const int32_t flags = GetTypeFlags(classname, &registered);
  bool stored = registered ? (flags & kTypeFlagStored) != 0 : (status & 0x10) != 0;
  bool counted = registered ? (flags & kTypeFlagCounted) != 0 : (status & 0x20) != 0;

  const bool ownChatRoomMessage = type == Category::kChatRoom && fromUserId == userId;
  const bool received = !ownChatRoomMessage;

  CMessageDatabase* db = CMessageDatabase::GetInstance();
  if (type == Category::kPublicServiceMc || type == Category::kPublicServiceMp) {
    if (accountsLoaded_) {
      stored = stored && db->IsUserExist(targetId.c_str(), type, true);
    } else {
      stored = true;
      counted = false;
    }
  }

  SaveOutcome outcome = SaveOutcome::kNotStored;
  int64_t messageId = 0;
  if (stored) {
    bool created = false, duplicate = false;
    messageId = db->SaveMessage(targetId.c_str(), type, classname.c_str(), fromUserId.c_str(),
                                content.c_str(), nullptr, nullptr, received, counted ? 0 : 1,
                                SentStatus::kSent, 0, sentTime, timeDelta_, &created, &duplicate);
    outcome = OutcomeOfSave(messageId, duplicate);
    if (created) AddRelation(targetId.c_str(), type);
  }
  // A pushed message moves the pull position only once it is safely stored
  // (or needs no storing), so a failed save is pulled again later.
  if (movesSyncTime && outcome != SaveOutcome::kFailed) {
    if (!MoveSyncTime(sentTime)) {
      outcome = SaveOutcome::kFailed;
    } else if (movedPosition != nullptr) {
      *movedPosition = true;
    }
  }

  record->messageId = messageId;
  if (messageListener_.load() != nullptr) {
    record->objectName.SetText(classname.c_str());
    record->categoryId = type;
    record->targetId.SetText(targetId.c_str());
    record->content.SetText(content.c_str());
    record->readStatus = 0;
    record->receivedTime = GetTimeMs();
    record->senderUserId.SetText(fromUserId.c_str());
    record->sentStatus = SentStatus::kSent;
    record->direction = received;
  }
  return outcome;
}

void KCloudClient::OnMessage(const CMessageRecord* record, int32_t left,
                             const std::string& userId) {
  MessageListener* listener = messageListener_;
  // Not whether the connection is up: a message stored for the user is
  // heard even when the connection has ended by its turn.
  if (listener == nullptr) return;
  auto text = [](const CDataBuffer& buffer) { return buffer.data != nullptr ? buffer.data : ""; };
  KV_CLOG("[RM]:targetId:[%s] categoryId:[%d] messageType:[%s] senderId:[%s] sendTime:[%lld] "
          "messageId:[%ld] Direction [%s]\n",
          text(record->targetId), record->categoryId, text(record->objectName),
          text(record->senderUserId), static_cast<long long>(record->sentTime),
          static_cast<long>(record->messageId), record->direction ? "t" : "f");
  CallListener("message", [&] { listener->OnReceivedFor(userId.c_str(), record, left); });
}

void KCloudClient::QueueDelivery(CMessageDelivery::Batch batch) {
  delivery_.Post(std::move(batch));
}

void KCloudClient::QueueDelivery(std::unique_ptr<CMessageRecord> record, uint64_t session) {
  CMessageDelivery::Batch batch;
  batch.records.push_back(std::move(record));
  batch.session = session;
  delivery_.Post(std::move(batch));
}

void KCloudClient::SyncMessage(bool force) { StartPull(force, false); }

bool KCloudClient::StartPull(bool force, bool coverWaiting) {
  KV_CLOG("SyncMessage>>>\n");
  // Every pull has a number of its own, so that the end of one that a newer
  // pull replaced (forced, or made on a new connection while the old one's
  // answer was still being delivered) ends nothing (EndPull).
  const uint64_t pull = ++pullsMade_;
  bool start = true;
  if (force) {
    pull_ = pull;
  } else {
    uint64_t idle = 0;
    start = pull_.compare_exchange_strong(idle, pull);
  }
  if (!start) return false;
  // Only a pull that starts puts the forced one off.
  lastPullTime_ = NowSeconds();
  if (coverWaiting) {
    // Asked for only below, from the position: it covers every
    // notification waiting until then.
    std::lock_guard<std::mutex> lock(stateMutex_);
    pendingTimes_.clear();
  }
  PostCommand<CSyncMessageCommand>(this, new CSyncMessageArgs(pull));
  return true;
}

void KCloudClient::SetPulling(bool pulling) { pull_ = pulling ? ++pullsMade_ : 0; }

void KCloudClient::SetNotificationStepForTesting(std::function<void()> step) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  notificationStep_ = std::move(step);
}

void KCloudClient::EndPull(uint64_t pull, bool next) {
  if (pull_.compare_exchange_strong(pull, 0) && next) PullPending();
}

void KCloudClient::PullPending() {
  // A pull started here may end inside its own start (refused at once, with
  // no channel) and come back here: that turn is taken by the loop below,
  // not a call deeper, however many notifications wait.
  thread_local bool pulling = false;
  thread_local bool again = false;
  if (pulling) {
    again = true;
    return;
  }
  pulling = true;
  struct Done {
    ~Done() { pulling = false; }
  } done;
  do {
    again = false;
    PullWaiting();
  } while (again);
}

void KCloudClient::PullWaiting() {
  // Offline, the notifications wait: the next login's forced pull asks from
  // the position, and a pull now would only be refused.
  if (!connected_) return;
  int64_t syncTime = 0;
  CMessageDatabase::GetInstance()->GetSyncTime(&syncTime);
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Those the position has passed are pulled already.
    std::erase_if(pendingTimes_, [syncTime](int64_t time) { return time <= syncTime; });
    if (pendingTimes_.empty()) return;
  }
  // One pull asks for everything after the position: it takes every
  // notification waiting as it starts, so that while pulls fail each
  // failure leaves one pull after it, not one per notification. Should
  // another pull have started meanwhile, they wait for its end.
  StartPull(false, true);
}

int64_t KCloudClient::PopPendingTime() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (pendingTimes_.empty()) return 0;
  const int64_t time = pendingTimes_.front();
  pendingTimes_.pop_front();
  return time;
}

size_t KCloudClient::GetPendingCount() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return pendingTimes_.size();
}

void KCloudClient::AddChatCommand(CChatMessageCommand* command) {
  KV_CLOG("[XX]AddChatCommand::CChatMessageCommand:%p\n", static_cast<void*>(command));
  std::lock_guard<std::mutex> lock(stateMutex_);
  chatCommands_.push_back(command);
}

void KCloudClient::CancelChatCommand() {
  KV_CLOG("[XX]Enter CancelChatCommand()\n");
  // Under the lock a listed command cannot finish and delete itself.
  std::lock_guard<std::mutex> lock(stateMutex_);
  for (CChatMessageCommand* command : chatCommands_) {
    command->Cancel();
    KV_CLOG("[XX]CancelChatCommand[0]::CChatMessageCommand:%p canceled\n",
            static_cast<void*>(command));
  }
  chatCommands_.clear();
  // After the flags: a pull that saw its flag clear still finds the epoch
  // moved before its first delivery.
  ++chatPullEpoch_;
}

void KCloudClient::CancelChatCommand(CChatMessageCommand* command) {
  KV_CLOG("[XX]Enter CancelChatCommand(cmd)\n");
  std::lock_guard<std::mutex> lock(stateMutex_);
  for (auto it = chatCommands_.begin(); it != chatCommands_.end(); ++it) {
    if (*it == command) {
      KV_CLOG("CancelChatCommand[1]::CChatMessageCommand:%p erase\n", static_cast<void*>(command));
      chatCommands_.erase(it);
      return;
    }
  }
}

size_t KCloudClient::GetChatCommandCount() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return chatCommands_.size();
}

void KCloudClient::AddRelation(const char* targetId, int32_t category) {
  PostCommand<CAddRelationCommand>(this, new CAddRelationArgs(targetId, category));
}

// --- Commands ------------------------------------------------------------------

bool KCloudClient::RegisterMessageType(const char* objectName, int32_t flags) {
  if (objectName == nullptr) return false;
  std::lock_guard<std::mutex> lock(stateMutex_);
  typeFlags_[objectName] = flags;
  return true;
}

int32_t KCloudClient::GetTypeFlags(const std::string& objectName, bool* registered) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  const auto it = typeFlags_.find(objectName);
  if (registered != nullptr) *registered = it != typeFlags_.end();
  return it != typeFlags_.end() ? it->second : 0;
}

void KCloudClient::SendMessage(const char* targetId, int32_t category, int32_t transferType,
                               const char* objectName, const char* content, const char* pushText,
                               const char* appData, int64_t messageId,
                               PublishAckListener* listener, const char* senderUserId) {
  const int32_t flags = GetTypeFlags(objectName != nullptr ? objectName : "");
  PostCommand<CMessageCommand>(this, new CMessageArgs(targetId, category, transferType,
                                                      objectName, content, pushText, appData,
                                                      messageId, flags, listener, senderUserId));
}

const CProtoEnv* KCloudClient::GetProtoEnv() const {
  return schemaReady_ ? protoEnv_.get() : nullptr;
}

std::string KCloudClient::GetUserId() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return userId_;
}

std::string KCloudClient::PublishUser(const CWork* channel, uint64_t* session) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // Connect sets the channel of another login aside under this lock, with
  // the user; its publishes are the user's of that login.
  if (channel != nullptr && channel != channel_.load()) {
    *session = 0;
    return {};
  }
  *session = delivery_.SessionOf(userId_);
  return userId_;
}

SenderState KCloudClient::AttachSender(CHeldSends::Send send, CWork** channel) {
  return held_.Attach(std::move(send), channel);
}

SenderDecision KCloudClient::DecideSender(const std::string& userId, bool bound) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  SenderDecision decision;
  decision.channel = GetChannel();
  decision.state = !bound || (!userId.empty() && userId == userId_) ? SenderState::kSignedIn
                                                                     : SenderState::kOther;
  return decision;
}

void KCloudClient::DecideHeldSends(uint64_t signIn, bool signedIn) {
  held_.EndLogin(signIn, signedIn);
  held_.Release();
}

std::vector<int64_t> KCloudClient::SparedRowsOf(const std::string& userId) const {
  std::vector<int64_t> rows = results_.KnownRowsOf(userId);
  const std::vector<int64_t> waiting = held_.RowsOf(userId);
  rows.insert(rows.end(), waiting.begin(), waiting.end());
  return rows;
}

CWork* KCloudClient::GetSignedInChannel(std::string* userId) const {
  // The user changes only under this lock, and only while no channel of
  // another user is recorded (Connect sets the channel aside first); the
  // channel recorded meanwhile is the new user's.
  std::lock_guard<std::mutex> lock(stateMutex_);
  *userId = userId_;
  return GetChannel();
}

std::string KCloudClient::GetChatRoomId() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return chatRoomId_;
}

void KCloudClient::SetChatRoomId(const std::string& chatRoomId) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  chatRoomId_ = chatRoomId;
}

}  // namespace KovoCloud
