// The facade's singleton, start, connect and its acknowledgement,
// disconnect, delegates, environment changes and device facts.
#include "KovoIMLib/KVIMClient.h"

#include <algorithm>
#include <utility>

#include "KovoIMLib/KVConnectAckListener.h"
#include "KovoIMLib/KVConnectionStatusChangeDelegate.h"
#include "KovoIMLib/KVConnectionStatusChangeListener.h"
#include "KovoIMLib/KVEnvironmentChangeNotifyListener.h"
#include "KovoIMLib/KVListenerAdapter.h"
#include "KovoIMLib/KVMessage/KVCommandNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVContactNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVDiscussionNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVGroupNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVHasReadNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVImageMessage.h"
#include "KovoIMLib/KVMessage/KVInformationNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVLocationMessage.h"
#include "KovoIMLib/KVMessage/KVProfileNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVPublicServiceCommandMessage.h"
#include "KovoIMLib/KVMessage/KVPublicServiceMultiRichContentMessage.h"
#include "KovoIMLib/KVMessage/KVPublicServiceRichContentMessage.h"
#include "KovoIMLib/KVMessage/KVRichContentMessage.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "KovoIMLib/KVMessage/KVVoiceMessage.h"
#include "KovoIMLib/KVNaviDataInfo.h"
#include "KovoIMLib/KVNaviDataListener.h"
#include "KovoIMLib/KVNaviDataManager.h"
#include "KovoIMLib/KVReceiveMessageListener.h"
#include "KovoIMLib/KVRecordConversion.h"
#include "KovoIMLib/KVWatchKitStatusDelegate.h"
#include "KovoIMLib/Utilities/KVMessageMapper.h"
#include "KovoIMLib/Utilities/KVUtilities.h"
#include "core/client/KovoCloudApi.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Reachability.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"
#include "platform/UnicodeText.h"
#include "platform/UsageStatistics.h"
#include "platform/UserDefaults.h"

namespace {

std::mutex g_instanceMutex;
std::shared_ptr<KVIMClient>& InstanceSlot() {
  static auto* slot = new std::shared_ptr<KVIMClient>();  // lives for the process
  return *slot;
}
// The facade once made, for the lock-free path of every later call.
std::atomic<KVIMClient*> g_instance{nullptr};
std::atomic<bool> g_kitExists{false};

constexpr const char* kDeviceTokenKey = "kvDeviceToken";

// The user of the token's stored login, whose store the core opens at
// once when it connects with the token; none when it holds no such login.
std::optional<std::string> StoredUserOfToken(const std::string& token) {
  KovoCloud::CDataBuffer user;
  if (GetUserIdOfToken(token.c_str(), &user) == 0) return std::nullopt;
  return KVStringFromBuffer(user);
}

// Whether trimming white space and line ends from both ends would change
// the token.
bool ChangedByTrimming(const std::string& token) {
  using kovo::UnicodeText;
  if (UnicodeText::isWhitespaceOrNewline(UnicodeText::codePointAt(token, 0).value)) return true;
  size_t start = token.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(token[start]) & 0xC0) == 0x80) --start;
  return UnicodeText::isWhitespaceOrNewline(UnicodeText::codePointAt(token, start).value);
}

}  // namespace

// --- The singleton -----------------------------------------------------------

KVIMClient& KVIMClient::sharedKVIMClient() {
  if (KVIMClient* made = g_instance.load(std::memory_order_acquire)) return *made;
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  std::shared_ptr<KVIMClient>& slot = InstanceSlot();
  if (!slot) {
    std::shared_ptr<KVIMClient> client(new KVIMClient());
    client->kvConnectAckListener_ = std::make_unique<KVConnectAckListener>(client);
    slot = std::move(client);
    g_instance.store(slot.get(), std::memory_order_release);
  }
  return *slot;
}

void KVIMClient::resetForTesting() {
  std::shared_ptr<KVIMClient> old;
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    old = std::exchange(InstanceSlot(), nullptr);
    g_instance.store(nullptr, std::memory_order_release);
  }
  if (!old) return;
  old->stopAllTimers();
  kovo::NotificationCenter::defaultCenter().removeObserver(old.get());
  std::shared_ptr<kovo::Reachability> monitor;
  {
    std::lock_guard<std::mutex> lock(old->mutex_);
    monitor = std::exchange(old->reachability_, nullptr);
  }
  if (monitor) monitor->stopNotifier();
}

KVIMClient::KVIMClient()
    : kvListener_(std::make_unique<KVReceiveMessageListener>()),
      sendQueue_("com.kovocloud.sendmessageQueue"),
      reconnectQueue_("com.kovocloud.reconnectQueue"),
      discussionQueue_("com.kovocloud.discussionQueue"),
      userLine_(std::make_shared<KVUserLine>()) {}

KVIMClient::~KVIMClient() = default;

bool KVIMClient::isKVIMKitExist() { return g_kitExists.load(); }
void KVIMClient::setKVIMKitExist(bool exists) { g_kitExists.store(exists); }

// --- Start ---------------------------------------------------------------------

void KVIMClient::init(const std::optional<std::string>& appKey) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    statusDelegate_.reset();
  }
  sdkRunningMode_ = 1;
  observeNotifications();

  std::shared_ptr<kovo::Reachability> monitor = kovo::Reachability::forInternetConnection();
  std::shared_ptr<kovo::Reachability> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = std::exchange(reachability_, monitor);
  }
  if (previous) previous->stopNotifier();
  monitor->startNotifier();

  if (!appKey || appKey->empty()) return;

  const std::string device =
      kovo::UserDefaults::standard().stringForKey(kDeviceTokenKey).value_or(std::string());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    deviceId_ = device;
  }
  const std::string documents = KVUtilities::applicationDocumentsDirectory();
  const std::string cache = KVUtilities::kovoImageCacheDirectory();
  if (!kovo::Files::exists(cache)) kovo::Files::makeDirectories(cache);
  const std::string bundleIdentifier = kovo::Bundle::bundleIdentifier();
  KV_LOG("CFBundleIdentifier:%s", bundleIdentifier.c_str());
  InitClient(appKey->c_str(), bundleIdentifier.c_str(), device.c_str(), cache.c_str(),
             documents.c_str());

  registerMessageType<KVTextMessage>();
  registerMessageType<KVImageMessage>();
  registerMessageType<KVVoiceMessage>();
  registerMessageType<KVDiscussionNotificationMessage>();
  registerMessageType<KVRichContentMessage>();
  registerMessageType<KVGroupNotificationMessage>();
  registerMessageType<KVContactNotificationMessage>();
  registerMessageType<KVProfileNotificationMessage>();
  registerMessageType<KVCommandNotificationMessage>();
  registerMessageType<KVInformationNotificationMessage>();
  registerMessageType<KVLocationMessage>();
  registerMessageType<KVPublicServiceMultiRichContentMessage>();
  registerMessageType<KVPublicServiceRichContentMessage>();
  registerMessageType<KVPublicServiceCommandMessage>();
  registerMessageType<KVHasReadNotificationMessage>();

  SetMessageListener(kvListener_.get());

  KVNaviDataListener* navi;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!naviDataListener_) naviDataListener_ = std::make_unique<KVNaviDataListener>();
    navi = naviDataListener_.get();
  }
  startLocationSharing();
  KVNaviDataManager::sharedInstance().setNaviDataDelegateListener(navi);
  SetNaviDataListener(navi);
  if (std::shared_ptr<const KVNaviDataInfo> data = KVNaviDataManager::sharedInstance().getNaviData()) {
    configureLocationSharing(*data);
  }
  kovo::UsageStatistics::shared()->start(*appKey);
}

void KVIMClient::registerMessageType(const KVContentClass& contentClass) {
  const std::string& name = contentClass.getObjectName();
  KVMessageMapper::sharedMapper().registerMessageType(contentClass, name);
  RegisterMessageType(name.c_str(), static_cast<int32_t>(contentClass.persistentFlag()));
}

// --- Connect -------------------------------------------------------------------

void KVIMClient::connectWithToken(const std::optional<std::string>& token, SuccessBlock success,
                                  ErrorBlock error, TokenIncorrectBlock tokenIncorrect) {
  if (!token || token->empty() || ChangedByTrimming(*token)) {
    KVCall(error, kKVConnectRefused);
    // A connect under way keeps its status and its token: it is answered
    // as it would have been, and retried with its token after a drop.
    bool moved = false;
    kvConnectAckListener_->locked([&] {
      int64_t seen = lastStatus_.load();
      moved = moveStatus(seen, ConnectionStatus_Unconnected);
      if (moved) teller_.commit(ConnectionStatus_Unconnected);
    });
    if (!moved) return;
    tellCommitted(statusDelegate(), ConnectionStatus_Unconnected);
    clearCurrentToken();
    return;
  }
  // A sign-out made as this begins (on another thread, or from the
  // "connecting" told below) stands: this connect is refused then.
  const uint64_t signOuts = signOuts_.load();
  setDeviceInfo();
  int64_t last = lastStatus_.load();
  if (currentToken() == *token && last != ConnectionStatus_KickedOffline &&
      last != ConnectionStatus_TokenIncorrect) {
    KVCall(error, kKVConnectRefused);
    KV_LOG("Warning: 不要用同一个token多次connect，sdk会自动做好重连工作！！！");
    // Nothing of it began: the delegate hears the status, which stays.
    tellKeptStatus();
    return;
  }
  // Taken in one step with the login's number and the token in force,
  // against the status as it is now: of two connects at once (or a
  // connect and the library's retry), one goes on and the other is refused
  // as a connect made while one runs; a reconnect that carries this
  // connect on (a network change right now, say) connects with its token,
  // and a sign-out from now on clears it.
  bool signedOut = false;
  const uint64_t login = kvConnectAckListener_->beginConnect(
      [&] {
        signedOut = signOuts_.load() != signOuts;
        if (signedOut || signingOut_.load() > 0 || !beginConnecting(last)) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        currentToken_ = *token;
        return true;
      },
      {success, error, tokenIncorrect});
  if (login == 0) {
    if (signedOut) {
      KV_LOG("connect given up: signed out as it began");
    } else {
      KV_LOG("Warning: connect只能调用一次，仅当token无效时才会再次调用connect。");
    }
    if (error) kovo::DispatchQueue::global().async([error] { error(kKVConnectRefused); });
    tellKeptStatus();
    return;
  }
  // The core opens the store of the token's stored login inside ConnectTo:
  // that user is the current one from here on, and another user's stored
  // login ends the current user now, while the connection is still theirs.
  // Their term ends first, before anybody hears of this connect: nothing
  // of their messages begins from here on (see holdTermUntilSwitch).
  const std::optional<std::string> stored = StoredUserOfToken(*token);
  TermHold hold = stored ? holdTermUntilSwitch(*stored) : TermHold();
  // "Connecting" twice, each told only while it is the status: the status
  // delegate may sign out, or connect again, from its call. A sign-out on
  // another thread comes before a telling, or after it and owes "signed
  // out" then.
  for (int told = 0; told < 2; ++told) {
    bool telling = false;
    kvConnectAckListener_->whileLatest(login, [&] {
      telling = lastStatus_.load() == ConnectionStatus_Connecting;
      if (telling) teller_.commit(ConnectionStatus_Connecting);
    });
    if (!telling) break;
    tellCommitted(statusDelegate(), ConnectionStatus_Connecting);
  }
  // A token the core does not know names nobody until it is answered: the
  // current user stays, with all that is theirs (the same user's refreshed
  // token goes on as before), and the answer ends them should it name
  // another. Only their location shares are quit now, since the quits
  // must go out as them, on their connection, which the connect replaces.
  // Nobody becomes current once a sign-out or a later connect has begun.
  const std::shared_ptr<KVUserInfo> current = currentUserInfo();
  if (!stored) {
    quitSharesOfCurrentUser();
  } else if (!current || current->userId != stored) {
    endCurrentUser(std::make_shared<KVUserInfo>(*stored, std::nullopt, std::nullopt), login,
                   std::move(hold));
  }
  // An observer of the end, or of a share, signed out (and maybe connected
  // again) meanwhile.
  if (!kvConnectAckListener_->connectIfLatest(login, *token, deviceId())) {
    KV_LOG("connect given up: signed out while the earlier user ended");
    // The delegate may have heard "connecting": a later login tells its
    // own status, a sign-out the "signed out" it owes.
    tellOwedSignOut();
  }
}

bool KVIMClient::moveStatus(int64_t& seen, int64_t to, std::initializer_list<int64_t> refused,
                            bool whileConnecting) {
  const auto refuses = [refused, whileConnecting](int64_t status) {
    return (status == ConnectionStatus_Connecting && !whileConnecting) ||
           std::find(refused.begin(), refused.end(), status) != refused.end();
  };
  do {
    if (refuses(seen)) return false;
  } while (!lastStatus_.compare_exchange_weak(seen, to));
  return true;
}

void KVIMClient::answerLogin(uint64_t login, int32_t status, std::optional<std::string> userId) {
  // The answer takes its place on the user line here, on the core's
  // thread, before any message the login brings can be delivered: the
  // user it names is told before one of theirs is handed on, whichever
  // thread gets to the line first.
  ++answersOnLine_;
  postToLine([login, status, userId](KVIMClient& client) {
    struct Taken {
      std::atomic<int>& answers;
      ~Taken() { --answers; }
    } taken{client.answersOnLine_};
    client.takeLoginOnTheLine(login, status, userId);
  });
  runLineOnMain();
}

void KVIMClient::hearConnectionException(int32_t code) {
  // About the connection the last ConnectTo made (or was given): that
  // login's, and nothing begun after it.
  const uint64_t login = kvConnectAckListener_->answering();
  std::weak_ptr<KVIMClient> weak = weak_from_this();
  auto handle = [weak, code, login] {
    if (auto client = weak.lock()) client->handleConnectionException(code, login);
  };
  // An answer the core gave before this may still wait on the line (behind
  // a slow receive delegate): its handling reaches the main queue from
  // there, and so does this, after it. A step of the line that has begun
  // has posted its handling already.
  if (answersOnLine_.load() > 0) {
    postToLine([handle](KVIMClient&) { kovo::DispatchQueue::main().async(handle); });
    runLineOnMain();
    return;
  }
  kovo::DispatchQueue::main().async(std::move(handle));
}

void KVIMClient::runLineOnMain() {
  std::weak_ptr<KVIMClient> weak = weak_from_this();
  kovo::DispatchQueue::main().async([weak] {
    if (auto client = weak.lock()) client->userLine_->run();
  });
}

void KVIMClient::takeLoginOnTheLine(uint64_t login, int32_t status,
                                    const std::optional<std::string>& userId) {
  if (status == 0) signInOnTheLine(login, userId);
  // What the application hears of the login follows on the main queue,
  // after its sign-in.
  std::weak_ptr<KVIMClient> weak = weak_from_this();
  kovo::DispatchQueue::main().async([weak, login, status, userId] {
    if (auto client = weak.lock()) client->handleConnectAck(login, status, userId);
  });
}

void KVIMClient::signInOnTheLine(uint64_t login, const std::optional<std::string>& userId) {
  // The answer names the current user from here on, unless a later connect
  // or a sign-out has begun (the answer is nobody's then). A reconnect
  // begun since (a network change while it was awaited, say) changes
  // nothing of that: it carries the same token, and the core delivers this
  // user's messages from here on, to be handed on after their sign-in. A
  // user set earlier with the same id stays, with its name and portrait.
  std::shared_ptr<KVUserInfo> user;
  const bool stands = kvConnectAckListener_->whileSignInStands(login, [&](bool) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!currentUserInfo_ || currentUserInfo_->userId != userId) {
      currentUserInfo_ = std::make_shared<KVUserInfo>(userId, std::nullopt, std::nullopt);
    }
    user = currentUserInfo_;
  });
  if (!stands) return;
  switchToldUser(std::move(user));
  // Connected before anybody hears it, unless an observer of the earlier
  // user's end signed out or connected again: that stands. A reconnect
  // under way tells "connected" itself, when it is answered.
  if (!kvConnectAckListener_->whileSignInStands(login, [this](bool latest) {
        if (latest) lastStatus_ = ConnectionStatus_Connected;
      })) {
    return;
  }
  postAboutUser(kCurrentUserSignedInNotification, userId);
}

void KVIMClient::handleConnectAck(uint64_t login, int32_t status,
                                  const std::optional<std::string>& userId) {
  // Only the latest login's answer is heard: once the application has
  // signed out or connected again, an earlier answer still on its way here
  // is nobody's (the later connect keeps its blocks; the earlier one's
  // were answered -1000 then).
  const std::shared_ptr<KVConnectAckListener::Attempt> attempt = kvConnectAckListener_->attemptOf(login);
  if (!attempt) {
    KV_LOG("connect acknowledged after sign-out or a later connect, ignored (%d)", status);
    return;
  }
  clearConnectTimer();
  if (status != 0) {
    KV_LOG("KVConnectAckListener status ==>%d", status);
    // No connect runs from here on: one made from the blocks below, or by
    // the status delegate hearing of the failure, goes on. What the
    // delegate is told of it is committed in the same step, before a
    // sign-out can come.
    std::optional<KVConnectAckListener::Callbacks> blocks;
    std::optional<int64_t> told;
    if (!kvConnectAckListener_->whileLatest(login, [&] {
          lastStatus_ = ConnectionStatus_Unconnected;
          blocks = attempt->take();
          if (status != ConnectionStatus_TokenIncorrect) {
            told = ConnectionStatus_Unconnected;
          } else if (!blocks || !blocks->tokenIncorrect) {
            told = ConnectionStatus_TokenIncorrect;
          }
          if (told) teller_.commit(*told);
        })) {
      return;
    }
    if (status > 30001 && status <= 31000) startRetry();
    if (status == ConnectionStatus_TokenIncorrect) {
      clearCurrentToken();
      if (blocks && blocks->tokenIncorrect) {
        kovo::DispatchQueue::global().async([tokenIncorrect = blocks->tokenIncorrect] { tokenIncorrect(); });
      }
    } else if (blocks && blocks->error) {
      kovo::DispatchQueue::global().async([error = blocks->error, status] { error(status); });
    }
    if (told) tellCommitted(statusDelegate(), *told);
  } else {
    // The user it names, and its sign-in, were told on the user line.
    // Whoever heard of them may have signed out, or connected again, from
    // their call: that stands, and this login is told no further.
    bool connected = false;
    if (!kvConnectAckListener_->whileLatest(login, [&] {
          connected = lastStatus_.load() == ConnectionStatus_Connected;
          if (connected) teller_.commit(ConnectionStatus_Connected);
        })) {
      return;
    }
    // A drop or a kick heard since the line set "connected" stands too:
    // the retry the drop started goes on, and the delegate heard its
    // status last.
    if (connected) {
      stopRetry();
      tellCommitted(statusDelegate(), ConnectionStatus_Connected);
    }
    // Unless the status delegate signed out or connected again: the
    // connect was answered -1000 then.
    if (std::optional<KVConnectAckListener::Callbacks> blocks = attempt->take();
        blocks && blocks->success) {
      kovo::DispatchQueue::global().async(
          [success = blocks->success, id = userId.value_or(std::string())] { success(id); });
    }
    // The push device changed after this login had connected: the server
    // still knows the old one.
    const std::optional<std::string> device = kvConnectAckListener_->deviceOf(login);
    if (device && *device != deviceId()) reloginWithNewDevice();
  }
  notifyWatchKitStatus();
}

// --- Disconnect ------------------------------------------------------------------

void KVIMClient::disconnect(bool keepPush) {
  signOut("-[KVIMClient disconnect:]", keepPush ? 2 : 4);
}

void KVIMClient::disconnect() { signOut("-[KVIMClient disconnect]", 2); }

void KVIMClient::logout() { signOut("-[KVIMClient logout]", 4); }

// --- Delegates and status --------------------------------------------------------

KVConnectionStatusChangeListener& KVIMClient::connectionStatusListener() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!statusListener_) {
    statusListener_ = std::make_unique<KVConnectionStatusChangeListener>(weak_from_this());
  }
  return *statusListener_;
}

void KVIMClient::setKVConnectionStatusChangeDelegate(
    std::weak_ptr<KVConnectionStatusChangeDelegate> delegate) {
  KVConnectionStatusChangeListener& listener = connectionStatusListener();
  if (listener.hasDelegate() && isKVIMKitExist()) {
    KV_LOG("error:请不要直接设置KVIMClient的setKVConnectionStatusChangeDelegate函数，请设置KVIM的代理！！！");
  }
  listener.setDelegate(delegate);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    statusDelegate_ = std::move(delegate);
  }
  SetExceptionListener(&listener);
}

int64_t KVIMClient::getConnectionStatus() const { return lastStatus_.load(); }

std::shared_ptr<KVConnectionStatusChangeDelegate> KVIMClient::statusDelegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statusDelegate_.lock();
}

void KVIMClient::tellStatus(int64_t status, bool report) {
  teller_.commit(status, report);
  tellCommitted(statusDelegate(), status);
}

void KVIMClient::tellCommitted(const std::shared_ptr<KVConnectionStatusChangeDelegate>& delegate,
                               int64_t status) {
  tellStatusTo(delegate, status);
  if (teller_.told()) tellOwedSignOut();
}

void KVIMClient::tellKeptStatus() {
  int64_t kept = 0;
  bool telling = false;
  kvConnectAckListener_->locked([&] {
    kept = lastStatus_.load();
    if (kept == ConnectionStatus_SignedOut &&
        (teller_.owes() || teller_.lastIs(ConnectionStatus_SignedOut))) {
      return;
    }
    telling = true;
    teller_.commit(kept);
  });
  if (telling) {
    tellCommitted(statusDelegate(), kept);
  } else {
    tellOwedSignOut();
  }
}

void KVIMClient::tellOwedSignOut() {
  // The delegate hears its statuses on the main thread, where connects and
  // reconnects tell "connecting": a sign-out made on another thread is told
  // after the telling under way there.
  if (!kovo::RunLoop::isMainThread()) {
    std::weak_ptr<KVIMClient> weak = weak_from_this();
    kovo::DispatchQueue::main().async([weak] {
      if (auto client = weak.lock()) client->tellOwedSignOut();
    });
    return;
  }
  // Not before the sign-out is done (it tells it itself then): a connect
  // made from the delegate's call would be refused as one made while the
  // sign-out runs.
  bool owed = false;
  kvConnectAckListener_->locked([&] {
    owed = lastStatus_.load() == ConnectionStatus_SignedOut && signingOut_.load() == 0 &&
           teller_.takeOwed();
  });
  if (owed) tellCommitted(statusDelegate(), ConnectionStatus_SignedOut);
}

void KVIMClient::tellStatusTo(const std::shared_ptr<KVConnectionStatusChangeDelegate>& delegate,
                              int64_t status) {
  if (!delegate) return;
  // The application's code: what it throws stops here, and the library's
  // step that told it goes on.
  try {
    delegate->onConnectionStatusChanged(static_cast<KVConnectionStatus>(status));
  } catch (...) {
    KV_LOG("the connection status delegate threw on %ld; ignored", static_cast<long>(status));
  }
}

void KVIMClient::notifyWatchKitStatus() const {
  if (auto watch = watchKitStatusDelegate()) {
    watch->notifyWatchKitConnectionStatusChanged(lastStatus_.load());
  }
}

// --- Environment and device ------------------------------------------------------

void KVIMClient::setEnviromentChangedListener(uint32_t code,
                                              const std::optional<std::string>& attachment,
                                              EnvironmentCompletion completion) {
  KVEnvironmentChangeNotifyListener* listener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!environmentListener_) {
      environmentListener_ = std::make_unique<KVEnvironmentChangeNotifyListener>();
    }
    listener = environmentListener_.get();
  }
  listener->setCompletion(std::move(completion));
  EnvironmentChangeNotify(static_cast<int32_t>(code), attachment ? attachment->c_str() : nullptr,
                          attachment ? static_cast<int32_t>(attachment->size()) : 0, listener);
}

void KVIMClient::setDeviceInfo() {
  const std::string model = KVUtilities::currentDeviceModel();
  const std::string version = KVUtilities::currentSystemVersion();
  const std::string network = KVUtilities::currentNetWork().value_or(std::string());
  const std::string carrier = KVUtilities::currentCarrier();
  SetDeviceInfo("Apple", model.c_str(), version.c_str(), network.c_str(), carrier.c_str());
}

void KVIMClient::clearCurrentToken() {
  std::lock_guard<std::mutex> lock(mutex_);
  currentToken_.reset();
}

// --- Properties --------------------------------------------------------------------

std::shared_ptr<KVUserInfo> KVIMClient::currentUserInfo() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentUserInfo_;
}

void KVIMClient::setCurrentUserInfo(std::shared_ptr<KVUserInfo> user) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The application's word for who is signed in (the same user with a
  // name and portrait, as a rule): their end is the one told next, and
  // their messages are handed on.
  toldUser_ = user;
  currentUserInfo_ = std::move(user);
}

std::shared_ptr<KVPublicServiceDataSource> KVIMClient::publicServiceDataSource() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return publicServiceDataSource_;
}

void KVIMClient::setPublicServiceDataSource(std::shared_ptr<KVPublicServiceDataSource> dataSource) {
  std::lock_guard<std::mutex> lock(mutex_);
  publicServiceDataSource_ = std::move(dataSource);
}

std::shared_ptr<KVWatchKitStatusDelegate> KVIMClient::watchKitStatusDelegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return watchKitStatusDelegate_;
}

void KVIMClient::setWatchKitStatusDelegate(std::shared_ptr<KVWatchKitStatusDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  watchKitStatusDelegate_ = std::move(delegate);
}

std::optional<std::string> KVIMClient::currentToken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentToken_;
}

std::string KVIMClient::deviceId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deviceId_;
}
