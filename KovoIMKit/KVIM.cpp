// The kit's facade: start, connect, status relay, quiet hours, voice-call
// user look-ups, caches and properties. Receive routing: KVIM+Receive.cpp.
#include "KovoIMKit/KVIM.h"

#include <cmath>

#include "KovoIMKit/CustomObjects/KVOldMessageNotificationMessage.h"
#include "KovoIMKit/KVIMConnectionStatusDelegate.h"
#include "KovoIMKit/KVIMGroupInfoDataSource.h"
#include "KovoIMKit/KVIMGroupUserInfoDataSource.h"
#include "KovoIMKit/KVIMReceiveMessageDelegate.h"
#include "KovoIMKit/KVIMUserInfoDataSource.h"
#include "KovoIMKit/KVKitClientQueries.h"
#include "KovoIMKit/Utility/KVGroupCache.h"
#include "KovoIMKit/Utility/KVKitBundle.h"
#include "KovoIMKit/Utility/KVUserInfoCache.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVHandShakeMessage.h"
#include "KovoIMLib/KVMessage/KVSuspendMessage.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/TimeZone.h"
#include "platform/UserDefaults.h"

namespace {

// Guards InstanceSlot for sharedKVIM and resetForTesting.
std::mutex g_instanceMutex;
std::shared_ptr<KVIM>& InstanceSlot() {
  static auto* slot = new std::shared_ptr<KVIM>();  // lives for the process
  return *slot;
}

// Least height setGlobalConversationPortraitSize accepts; smaller heights are raised to it.
constexpr double kMinimumConversationPortraitHeight = 36;

// Seconds into the day of an "HH:mm:ss" text (one or two digits each);
// none for anything else.
std::optional<int32_t> SecondsOfDay(const std::string& text) {
  // Parses field by field, up to two digits each, with ':' required between fields. For example,
  // "9:5:07" gives 9*3600 + 5*60 + 7 = 32707. "123:00:00" fails because the third digit sits where
  // ':' is expected.
  int32_t fields[3] = {0, 0, 0};
  size_t at = 0;
  for (int field = 0; field < 3; ++field) {
    if (field > 0) {
      if (at >= text.size() || text[at] != ':') return std::nullopt;
      ++at;
    }
    const size_t first = at;
    while (at < text.size() && at - first < 2 && text[at] >= '0' && text[at] <= '9') {
      fields[field] = fields[field] * 10 + (text[at] - '0');
      ++at;
    }
    // A field with no digit, as in "12::00", fails.
    if (at == first) return std::nullopt;
  }
  // Trailing text and out-of-range values fail, so "24:00:00" and "12:00:00Z" both give none.
  if (at != text.size() || fields[0] > 23 || fields[1] > 59 || fields[2] > 59) return std::nullopt;
  return fields[0] * 3600 + fields[1] * 60 + fields[2];
}

}  // namespace

// Creates the instance lazily under g_instanceMutex. observeUser runs only after the slot owns the
// object, because weak_from_this is empty until a shared_ptr holds it.
KVIM& KVIM::sharedKVIM() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  std::shared_ptr<KVIM>& slot = InstanceSlot();
  if (!slot) {
    slot.reset(new KVIM());
    slot->observeUser();
  }
  return *slot;
}

void KVIM::resetForTesting() {
  std::shared_ptr<KVIM> previous;
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // The old instance is moved out under the lock but released when previous leaves scope, after
    // the lock is dropped. So if this was the last owner, its destructor runs without
    // g_instanceMutex held; the next sharedKVIM builds a fresh instance.
    previous = std::move(InstanceSlot());
  }
}

KVIM::KVIM() : clientQueries_(KVKitClientQueries::makeDefault()) {
  KVIMClient::setKVIMKitExist(true);
  // The stored alert-sound switch is read back and written again through
  // setDisableMessageAlertSound, so the field starts from what the defaults hold.
  setDisableMessageAlertSound(kovo::UserDefaults::standard().boolForKey(kMessageBeepKey));
}

KVIM::~KVIM() {
  // Removes each observer token added by observeUser and initWithAppKey. Their callbacks hold only
  // weak references, so one firing meanwhile finds no object.
  for (const auto& token : observations_) kovo::NotificationCenter::defaultCenter().removeObserver(token);
}

// --- Start and connection ------------------------------------------------------

void KVIM::initWithAppKey(const std::string& appKey) {
  // Must run on the instance from sharedKVIM. Otherwise every weak_from_this below is empty, and
  // the library, the voice-call package and the background observer have nothing to call.
  KVKitBundle::install();
  // The core starts only with a documents folder, which the phone always
  // has and a fresh home here does not.
  kovo::Files::makeDirectories(kovo::Paths::documents());
  KVIMClient& client = KVIMClient::sharedKVIMClient();
  client.init(appKey);

  std::shared_ptr<KVVoIPCallPackage> voip = KVVoIPCallPackage::shared();
  voip->setAppKey(appKey);
  voip->registerMessageTypes();
  // The package gets only a weak reference to the kit, so it never keeps the kit alive.
  voip->setUserInfoProvider(std::weak_ptr<KVVoIPUserInfoProvider>(weak_from_this()));

  registerMessageType<KVHandShakeMessage>();
  registerMessageType<KVSuspendMessage>();
  registerMessageType<KVOldMessageNotificationMessage>();

  // Both delegates are held weakly; onReceived and onConnectionStatusChanged are where the
  // library's calls arrive.
  client.setReceiveMessageDelegate(std::weak_ptr<KVIMClientReceiveMessageDelegate>(weak_from_this()), {});
  client.setKVConnectionStatusChangeDelegate(
      std::weak_ptr<KVConnectionStatusChangeDelegate>(weak_from_this()));

  std::weak_ptr<KVIM> weak = weak_from_this();
  kovo::NotificationCenter::Token token = kovo::NotificationCenter::defaultCenter().addObserver(
      kovo::Application::kDidEnterBackgroundNotification, nullptr,
      [weak](const kovo::Notification&) {
        // Quiet hours are read again each time the app enters the background.
        if (std::shared_ptr<KVIM> self = weak.lock()) self->appEnterBackground();
      });
  // Stored under mutex_ so the destructor can remove the observer.
  std::lock_guard<std::mutex> lock(mutex_);
  observations_.push_back(std::move(token));
}

void KVIM::connectWithToken(const std::optional<std::string>& token, SuccessBlock success,
                            ErrorBlock error, TokenIncorrectBlock tokenIncorrect) {
  // The voice-call package hears the user of every login answered, this
  // one's too, from the library (observeUser).
  KVVoIPCallPackage::shared()->setToken(token);
  // Always a token-incorrect block, so that the library calls it, not the
  // status delegate with 31004; it calls the caller's only when given.
  KVIMClient::sharedKVIMClient().connectWithToken(
      token, std::move(success), std::move(error),
      [tokenIncorrect = std::move(tokenIncorrect)] {
        if (tokenIncorrect) tokenIncorrect();
      });
}

void KVIM::disconnect(bool keepPush) { KVIMClient::sharedKVIMClient().disconnect(keepPush); }
void KVIM::disconnect() { KVIMClient::sharedKVIMClient().disconnect(); }
void KVIM::logout() { KVIMClient::sharedKVIMClient().logout(); }

void KVIM::registerMessageType(const KVContentClass& contentClass) {
  KVIMClient::sharedKVIMClient().registerMessageType(contentClass);
}

// --- The end of a user --------------------------------------------------------------

void KVIM::observeUser() {
  // Called once, from sharedKVIM, right after the slot takes ownership.
  std::weak_ptr<KVIM> weak = weak_from_this();
  kovo::NotificationCenter& center = kovo::NotificationCenter::defaultCenter();
  kovo::NotificationCenter::Token ended = center.addObserver(
      KVIMClient::kCurrentUserEndedNotification, nullptr, [weak](const kovo::Notification&) {
        if (std::shared_ptr<KVIM> self = weak.lock()) self->endUserState();
      });
  // Every login answered, the library's own retries and reconnects too,
  // whether or not the kit is still the library's status delegate.
  kovo::NotificationCenter::Token signedIn = center.addObserver(
      KVIMClient::kCurrentUserSignedInNotification, nullptr, [](const kovo::Notification& n) {
        // Only a string "userId" in the notification's info is forwarded; anything else leaves the
        // package's user unchanged.
        const kovo::Json* user = kovo::JsonValue::member(n.userInfo, "userId");
        if (user != nullptr && user->is_string()) {
          KVVoIPCallPackage::shared()->setCurrentUserId(user->get<std::string>());
        }
      });
  std::lock_guard<std::mutex> lock(mutex_);
  observations_.push_back(std::move(ended));
  observations_.push_back(std::move(signedIn));
}

// The one place where what the kit keeps for a user ends.
void KVIM::endUserState() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bumping the generation makes every UserMark and quiet-hours request taken earlier stop
    // standing, and the quiet switch returns to off for whoever signs in next.
    ++userGeneration_;
    disableMessageNotificaiton_ = false;
  }
  // Caches and the voice-call user are cleared after the lock is released, so no other object is
  // called with mutex_ held.
  KVUserInfoCache::sharedCache().clearCache();
  KVGroupCache::shareInstace().clearCache();
  KVVoIPCallPackage::shared()->setCurrentUserId(std::string());
}

uint64_t KVIM::userGeneration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return userGeneration_;
}

KVIM::UserMark KVIM::currentMark() const {
  // The generation first: an end between the two reads moves it on after
  // it was read, so the mark never stands.
  UserMark mark;
  mark.generation = userGeneration();
  mark.term = KVIMClient::sharedKVIMClient().currentUserTerm();
  return mark;
}

bool KVIM::stands(const UserMark& mark) const {
  // A mark stands only while both the kit's generation and the library's user term still match
  // what was read; a term of 0 never stands. Example: a mark of generation 3, term 7 stops
  // standing once endUserState moves the generation to 4, even if the term is still 7.
  return mark.term != 0 && mark.generation == userGeneration() &&
         mark.term == KVIMClient::sharedKVIMClient().currentUserTerm();
}

void KVIM::setQuietHoursSwitch(uint64_t generation, bool quiet) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A quiet-hours answer for an earlier user is dropped: the generation must still equal the one
  // read when the request began.
  if (generation == userGeneration_) disableMessageNotificaiton_ = quiet;
}

// --- Connection status -----------------------------------------------------------

void KVIM::onConnectionStatusChanged(KVConnectionStatus status) {
  if (status == ConnectionStatus_Unknown || status == ConnectionStatus_Unconnected) {
    // A short drop is not worth telling: the status is read again later,
    // and posted only if the connection has not come back by then.
    std::weak_ptr<KVIM> weak = weak_from_this();
    // The delay timer is started from inside a main-queue task and holds only a weak reference, so
    // a released kit skips the recheck.
    kovo::DispatchQueue::main().async([weak] {
      kovo::DispatchQueue::main().asyncAfter(kUnconnectedRecheckDelay, [weak] {
        if (std::shared_ptr<KVIM> self = weak.lock()) self->delayNotifyUnConnectedStatus();
      });
    });
  } else {
    kovo::NotificationCenter::defaultCenter().post(kKVKitDispatchConnectionStatusChangedNotification,
                                                   std::make_shared<int32_t>(static_cast<int32_t>(status)));
  }
  // The application's delegate hears every status at once, dropped ones included, whatever the
  // delayed dispatch later decides.
  if (auto delegate = connectionStatusDelegate()) delegate->onKVIMConnectionStatusChanged(status);
}

void KVIM::delayNotifyUnConnectedStatus() {
  const int64_t status = KVIMClient::sharedKVIMClient().getConnectionStatus();
  // Posted only while the fresh status is still a disconnected one, NetworkUnavailable included; a
  // status that has come back to anything else posts nothing here.
  if (status == ConnectionStatus_NetworkUnavailable || status == ConnectionStatus_Unconnected ||
      status == ConnectionStatus_Unknown) {
    kovo::NotificationCenter::defaultCenter().post(kKVKitDispatchConnectionStatusChangedNotification,
                                                   std::make_shared<int32_t>(static_cast<int32_t>(status)));
  }
}

// --- Quiet hours -------------------------------------------------------------------

void KVIM::appEnterBackground() {
  std::weak_ptr<KVIM> weak = weak_from_this();
  // Read before the query, so setQuietHoursSwitch ignores an answer that arrives after a user
  // change.
  const uint64_t generation = userGeneration();
  clientQueries()->getNotificationQuietHours(
      [weak, generation](const std::optional<std::string>& startTime, int32_t spanMinutes) {
        std::shared_ptr<KVIM> self = weak.lock();
        if (!self) return;
        std::optional<bool> quiet = isWithinQuietHours(startTime, spanMinutes, kovo::Clock::nowSeconds());
        // No answer, from an unset or unreadable start time, leaves the switch as it was.
        if (quiet) self->setQuietHoursSwitch(generation, *quiet);
      },
      [](KVErrorCode) {});
}

std::optional<bool> KVIM::isWithinQuietHours(const std::optional<std::string>& startTime,
                                             int32_t spanMinutes, double nowSeconds) {
  // An unset or empty start means no quiet hours are known, reported as none rather than false.
  if (!startTime || startTime->empty()) return std::nullopt;
  const std::optional<int32_t> start = SecondsOfDay(*startTime);
  if (!start) {
    KV_LOG("[KovoIMKit] quiet hours start \"%s\" is not a time of day", startTime->c_str());
    return std::nullopt;
  }
  // The span in seconds as a 32-bit product, like the server's minutes.
  const auto span = static_cast<int32_t>(static_cast<uint32_t>(spanMinutes) * 60u);
  // The window runs from start to start plus span on the local clock of the default time zone.
  // Example: start "01:30:00" is 5400 and a span of 90 minutes is 5400 seconds, so end is 10800.
  // At 02:00:00 local, now is 7200 and the result is true.
  const int64_t end = static_cast<int64_t>(*start) + span;
  const std::tm local = kovo::TimeZone::defaultTimeZone().localTime(
      static_cast<int64_t>(std::floor(nowSeconds)));
  // Seconds since local midnight; the fraction of nowSeconds was dropped by the floor above.
  const int64_t now = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  // Both ends of the window are inclusive.
  return *start <= now && now <= end;
}

// --- Voice calls -------------------------------------------------------------------

void KVIM::getVoIPUserInfoWithUserId(const std::string& userId, UserInfoCompletion completion) {
  // A caller with no completion gets nothing, not even a look-up.
  if (!completion) return;
  // The cache answers first and synchronously; only a miss reaches the data source, and with no
  // data source the completion is never called.
  if (std::shared_ptr<KVUserInfo> user = KVUserInfoCache::sharedCache().fetchUserInfo(userId)) {
    completion(user);
    return;
  }
  if (auto source = userInfoDataSource()) source->getUserInfoWithUserId(userId, std::move(completion));
}

void KVIM::startVoIPCallWithTargetId(const std::string& targetId) {
  KVVoIPCallPackage::shared()->startCall(targetId);
}

// --- Caches ----------------------------------------------------------------------------

void KVIM::refreshUserInfoCache(const std::shared_ptr<KVUserInfo>& user, const std::string& userId) {
  // These only update the shared caches; endUserState clears them when a user ends.
  KVUserInfoCache::sharedCache().insertOrUpdateUserInfo(user, userId);
}

void KVIM::refreshGroupInfoCache(const std::shared_ptr<KVGroupInfo>& group, const std::string& groupId) {
  KVGroupCache::shareInstace().insertOrUpdateGroup(group, groupId);
}

void KVIM::refreshGroupUserInfoCache(const std::shared_ptr<KVUserInfo>& user,
                                     const std::string& userId, const std::string& groupId) {
  KVUserInfoCache::sharedCache().insertOrUpdateGroupUserInfo(user, userId, groupId);
}

// The same clears endUserState performs, without moving the user generation.
void KVIM::clearUserInfoCache() { KVUserInfoCache::sharedCache().clearCache(); }
void KVIM::clearGroupInfoCache() { KVGroupCache::shareInstace().clearCache(); }

// --- Properties ----------------------------------------------------------------------------

kovo::Size KVIM::globalMessagePortraitSize() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return globalMessagePortraitSize_;
}
void KVIM::setGlobalMessagePortraitSize(kovo::Size size) {
  std::lock_guard<std::mutex> lock(mutex_);
  globalMessagePortraitSize_ = size;
}
kovo::Color KVIM::globalNavigationBarTintColor() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return globalNavigationBarTintColor_;
}
void KVIM::setGlobalNavigationBarTintColor(kovo::Color color) {
  std::lock_guard<std::mutex> lock(mutex_);
  globalNavigationBarTintColor_ = color;
}
double KVIM::portraitImageViewCornerRadius() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return portraitImageViewCornerRadius_;
}
void KVIM::setPortraitImageViewCornerRadius(double radius) {
  std::lock_guard<std::mutex> lock(mutex_);
  portraitImageViewCornerRadius_ = radius;
}
kovo::Size KVIM::globalConversationPortraitSize() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return globalConversationPortraitSize_;
}
void KVIM::setGlobalConversationPortraitSize(kovo::Size size) {
  // Height is raised to at least kMinimumConversationPortraitHeight before storing, so a 40 by 20
  // size is kept as 40 by 36; the width is never changed.
  if (size.height < kMinimumConversationPortraitHeight) size.height = kMinimumConversationPortraitHeight;
  std::lock_guard<std::mutex> lock(mutex_);
  globalConversationPortraitSize_ = size;
}
int64_t KVIM::globalMessageAvatarStyle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return globalMessageAvatarStyle_;
}
void KVIM::setGlobalMessageAvatarStyle(int64_t style) {
  std::lock_guard<std::mutex> lock(mutex_);
  globalMessageAvatarStyle_ = style;
}
int64_t KVIM::globalConversationAvatarStyle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return globalConversationAvatarStyle_;
}
void KVIM::setGlobalConversationAvatarStyle(int64_t style) {
  std::lock_guard<std::mutex> lock(mutex_);
  globalConversationAvatarStyle_ = style;
}
bool KVIM::enableMessageAttachUserInfo() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enableMessageAttachUserInfo_;
}
void KVIM::setEnableMessageAttachUserInfo(bool enable) {
  std::lock_guard<std::mutex> lock(mutex_);
  enableMessageAttachUserInfo_ = enable;
}
std::vector<std::shared_ptr<void>> KVIM::conversationControllerList() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return conversationControllerList_;
}
void KVIM::setConversationControllerList(std::vector<std::shared_ptr<void>> list) {
  std::lock_guard<std::mutex> lock(mutex_);
  conversationControllerList_ = std::move(list);
}

std::shared_ptr<KVUserInfo> KVIM::currentUserInfo() const {
  // Read from and written to the library's client; the kit keeps no copy.
  return KVIMClient::sharedKVIMClient().currentUserInfo();
}
void KVIM::setCurrentUserInfo(std::shared_ptr<KVUserInfo> user) {
  KVIMClient::sharedKVIMClient().setCurrentUserInfo(std::move(user));
}

std::shared_ptr<KVIMUserInfoDataSource> KVIM::userInfoDataSource() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Data sources and delegates are held weakly. Each getter returns a strong reference, or null
  // once the application has released the object, and the shown callers skip their step on null.
  return userInfoDataSource_.lock();
}
void KVIM::setUserInfoDataSource(std::weak_ptr<KVIMUserInfoDataSource> source) {
  std::lock_guard<std::mutex> lock(mutex_);
  userInfoDataSource_ = std::move(source);
}
std::shared_ptr<KVIMGroupInfoDataSource> KVIM::groupInfoDataSource() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return groupInfoDataSource_.lock();
}
void KVIM::setGroupInfoDataSource(std::weak_ptr<KVIMGroupInfoDataSource> source) {
  std::lock_guard<std::mutex> lock(mutex_);
  groupInfoDataSource_ = std::move(source);
}
std::shared_ptr<KVIMGroupUserInfoDataSource> KVIM::groupUserInfoDataSource() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return groupUserInfoDataSource_.lock();
}
void KVIM::setGroupUserInfoDataSource(std::weak_ptr<KVIMGroupUserInfoDataSource> source) {
  std::lock_guard<std::mutex> lock(mutex_);
  groupUserInfoDataSource_ = std::move(source);
}
std::shared_ptr<KVIMReceiveMessageDelegate> KVIM::receiveMessageDelegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return receiveMessageDelegate_.lock();
}
void KVIM::setReceiveMessageDelegate(std::weak_ptr<KVIMReceiveMessageDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  receiveMessageDelegate_ = std::move(delegate);
}
std::shared_ptr<KVIMConnectionStatusDelegate> KVIM::connectionStatusDelegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connectionStatusDelegate_.lock();
}
void KVIM::setConnectionStatusDelegate(std::weak_ptr<KVIMConnectionStatusDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  connectionStatusDelegate_ = std::move(delegate);
}

void KVIM::setDisableMessageAlertSound(bool disable) {
  // Kept first, so the switch outlives a restart.
  kovo::UserDefaults& defaults = kovo::UserDefaults::standard();
  defaults.setObject(kMessageBeepKey, disable);
  defaults.synchronize();
  disableMessageAlertSound_ = disable;
}

std::shared_ptr<KVKitClientQueries> KVIM::clientQueries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clientQueries_;
}
void KVIM::setClientQueries(std::shared_ptr<KVKitClientQueries> queries) {
  // Passing null restores the default queries rather than clearing them.
  if (!queries) queries = KVKitClientQueries::makeDefault();
  std::lock_guard<std::mutex> lock(mutex_);
  clientQueries_ = std::move(queries);
}
