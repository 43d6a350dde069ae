/*
 * Runs real-time location sharing for the whole process through one service, made lazily.
 * Navigation refreshes feed configure(), which stores the settings and pushes the refresh interval
 * and distance filter into every existing share. Shares live in a table keyed by conversation and
 * are made on demand. Requests from the application pass the settings checks first; for a
 * discussion they also wait for an asynchronous member-count lookup. The receive interceptor sends
 * the four location-sharing content classes to their share. Settings and the table sit under
 * mutex_, and they are copied out before any share, client or callback is called.
 */
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocationService.h"

#include <algorithm>
#include <atomic>
#include <typeinfo>
#include <utility>

#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVDiscussion.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationEndMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationJoinMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationQuitMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationStartMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationStatusMessage.h"
#include "KovoIMLib/KVNaviDataInfo.h"
#include "KovoIMLib/KVNaviDataManager.h"
#include "KovoIMLib/KVReceiveMessageListener.h"
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocation.h"
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocationClient.h"
#include "platform/Log.h"

namespace {

// Serializes making, resetting and reading the service slot; g_service is the lock-free fast path
// for sharedService().
std::mutex g_serviceMutex;
std::atomic<KVRealTimeLocationService*> g_service{nullptr};

// Never destroyed, so threads still running at exit find it.
std::shared_ptr<KVRealTimeLocationService>& ServiceSlot() {
  static auto* slot = new std::shared_ptr<KVRealTimeLocationService>();
  return *slot;
}

}  // namespace

KVRealTimeLocationService& KVRealTimeLocationService::sharedService() {
  // This acquire load pairs with the release store below, so a non-null pointer always sees a
  // fully built, registered service.
  if (KVRealTimeLocationService* made = g_service.load(std::memory_order_acquire)) return *made;
  std::lock_guard<std::mutex> lock(g_serviceMutex);
  std::shared_ptr<KVRealTimeLocationService>& slot = ServiceSlot();
  // The slot is checked again under the lock because two threads may both miss the fast path; only
  // the first one makes the service.
  if (!slot) {
    slot.reset(new KVRealTimeLocationService());
    // The service starts observing before its pointer is published, so no caller gets a service
    // that misses a refresh.
    KVNaviDataManager::sharedInstance().addNaviObserver(slot);
    g_service.store(slot.get(), std::memory_order_release);
  }
  return *slot;
}

void KVRealTimeLocationService::resetForTesting() {
  std::shared_ptr<KVRealTimeLocationService> old;
  {
    std::lock_guard<std::mutex> lock(g_serviceMutex);
    // Once the slot is cleared, the next sharedService() makes a fresh service; `old` keeps this
    // one alive until the function returns.
    old = std::exchange(ServiceSlot(), nullptr);
    g_service.store(nullptr, std::memory_order_release);
  }
  if (!old) return;
  KVNaviDataManager::sharedInstance().removeNaviObserver(old.get());
  std::map<std::string, std::shared_ptr<KVRealTimeLocation>> shares;
  {
    std::lock_guard<std::mutex> lock(old->mutex_);
    // The table is moved out under the lock so that the shares are destroyed when `shares` goes
    // out of scope, after the lock is released. Clearing the listener makes any pending
    // postReceivedMessage task drop its message.
    shares = std::exchange(old->locationShareDictionary_, {});
    old->receiveMessageListener_ = nullptr;
  }
  // The shares end here, outside the lock.
}

size_t KVRealTimeLocationService::endSharesOfSignedInUser() {
  std::shared_ptr<KVRealTimeLocationService> service;
  {
    std::lock_guard<std::mutex> lock(g_serviceMutex);
    // Holding a copy keeps the service alive even if a reset runs at the same time.
    service = ServiceSlot();
  }
  if (!service) return 0;
  std::map<std::string, std::shared_ptr<KVRealTimeLocation>> shares;
  {
    std::lock_guard<std::mutex> lock(service->mutex_);
    // The table is emptied before any share ends, so requests and messages that arrive during the
    // endings make new shares.
    shares = std::exchange(service->locationShareDictionary_, {});
  }
  size_t quits = 0;
  // Counts the shares whose endWithUser() answered true; with three shares of which two sent a
  // quit, the result is 2.
  for (const auto& [key, share] : shares) quits += share->endWithUser() ? 1 : 0;
  return quits;
}

KVRealTimeLocationService::KVRealTimeLocationService() = default;
KVRealTimeLocationService::~KVRealTimeLocationService() = default;

std::string KVRealTimeLocationService::keyOf(uint64_t conversationType, const std::string& targetId) {
  // Type 3 with id "abc" gives the key "3abc".
  return std::to_string(conversationType) + targetId;
}

void KVRealTimeLocationService::initWithReceiveMessageListener(KVReceiveMessageListener* listener) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    receiveMessageListener_ = listener;
  }
  // shared_from_this() requires the service to be owned by a shared_ptr, as sharedService()
  // ensures. A null listener only clears the stored pointer.
  if (listener) listener->setMessageInterceptor(shared_from_this());
}

void KVRealTimeLocationService::configure(bool configured,
                                          const std::optional<std::vector<int64_t>>& conversationTypes,
                                          int64_t maxParticipants, double refreshInterval,
                                          double distanceFilter) {
  std::map<std::string, std::shared_ptr<KVRealTimeLocation>> shares;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    configured_ = configured;
    allowedConversationTypes_ = conversationTypes;
    maxParticipantsCount_ = maxParticipants;
    distanceFilter_ = distanceFilter;
    timeInterval_ = refreshInterval;
    // The table is copied so the shares can be updated after the lock is released.
    shares = locationShareDictionary_;
  }
  // Participant time-out and limits of existing shares stay as they are.
  for (const auto& [key, share] : shares) {
    share->setRefreshTimeInterval(refreshInterval);
    share->setDistanceFilter(distanceFilter);
  }
  KVIMClient& client = KVIMClient::sharedKVIMClient();
  // The contents are registered on every configure call, whether sharing is on or off.
  client.registerMessageType<KVRealTimeLocationStartMessage>();
  client.registerMessageType<KVRealTimeLocationQuitMessage>();
  client.registerMessageType<KVRealTimeLocationStatusMessage>();
  client.registerMessageType<KVRealTimeLocationJoinMessage>();
  client.registerMessageType<KVRealTimeLocationEndMessage>();
}

void KVRealTimeLocationService::OnNaviDataRefresh(const std::shared_ptr<const KVNaviDataInfo>& info) {
  if (!info) return;
  // The refresh interval is converted to double, and the distance filter is always the fixed 50
  // metres.
  configure(info->isOpenLocation, info->locationSupportConversationTypes,
            info->locationMaxParticipant, static_cast<double>(info->locationRefreshInterval),
            kDistanceFilterMeters);
}

void KVRealTimeLocationService::getRealTimeLocation(uint64_t conversationType,
                                                    const std::string& targetId,
                                                    SuccessBlock success, ErrorBlock error) {
  bool on;
  bool allowed = false;
  int64_t limit;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    on = configured_;
    if (allowedConversationTypes_) {
      allowed = std::any_of(allowedConversationTypes_->begin(), allowedConversationTypes_->end(),
                            [conversationType](int64_t type) {
                              // Negative types never match. With no list at all, `allowed` stays
                              // false and the request fails with error 1.
                              return type >= 0 && static_cast<uint64_t>(type) == conversationType;
                            });
    }
    limit = maxParticipantsCount_;
  }
  if (!on) {
    KV_LOG("不支持位置实时共享");
    if (error) error(RealTimeLocationError_NotSupported);
    return;
  }
  if (!allowed) {
    KV_LOG("当前会话类型不支持位置实时共享");
    if (error) error(RealTimeLocationError_ConversationNotSupported);
    return;
  }
  if (limit < 1) return;
  // A conversation that is not a discussion gets its share synchronously, before this call
  // returns.
  if (conversationType != ConversationType_DISCUSSION) {
    std::shared_ptr<KVRealTimeLocation> share = getRealTimeLocation(conversationType, targetId);
    if (success) success(share);
    return;
  }
  std::shared_ptr<KVRealTimeLocationClient> library = client();
  // Holding only a weak pointer means a pending lookup does not keep a reset service alive; if the
  // service is gone, the success callback does nothing.
  std::weak_ptr<KVRealTimeLocationService> weak = weak_from_this();
  library->getDiscussion(
      targetId,
      [weak, conversationType, targetId, limit, success,
       error](const std::shared_ptr<KVDiscussion>& discussion) {
        std::shared_ptr<KVRealTimeLocationService> self = weak.lock();
        if (!self) return;
        // A null discussion counts as 0 members. With a limit of 9, a discussion of 10 members
        // gets error 2, and one of 9 members gets its share.
        const size_t members = discussion ? discussion->memberIdList.size() : 0;
        if (members > static_cast<uint64_t>(limit)) {
          if (error) error(RealTimeLocationError_ParticipantLimitExceeded);
          return;
        }
        std::shared_ptr<KVRealTimeLocation> share = self->getRealTimeLocation(conversationType, targetId);
        if (success) success(share);
      },
      [error](KVErrorCode) {
        // The library's error code is dropped and every lookup failure is reported as error 3.
        if (error) error(RealTimeLocationError_DiscussionLookupFailed);
      });
}

std::shared_ptr<KVRealTimeLocation> KVRealTimeLocationService::getRealTimeLocation(
    uint64_t conversationType, const std::string& targetId) {
  const std::string key = keyOf(conversationType, targetId);
  std::shared_ptr<KVRealTimeLocationClient> library = client();
  // The current user is read before mutex_ is taken, because the client is never called under the
  // lock.
  const std::optional<std::string> me = library ? library->currentUserId() : std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  auto at = locationShareDictionary_.find(key);
  if (at != locationShareDictionary_.end()) {
    const std::optional<std::string> owner = at->second->owner();
    // An unowned share, or one owned by the current user, is reused. If nobody is signed in and
    // the share has an owner, the comparison fails and the share is replaced.
    if (!owner || owner == me) return at->second;
    // Another user's, made as that user's end was under way: never handed
    // on; it takes no event any more, and this user gets a share of their
    // own.
    locationShareDictionary_.erase(at);
  }
  // Made and filed under the lock, so one conversation never gets two
  // shares; making one calls nobody back.
  std::shared_ptr<KVRealTimeLocation> share =
      KVRealTimeLocation::realTimeLocationWithtype(conversationType, targetId, workQueue_);
  share->setRefreshTimeInterval(timeInterval_);
  share->setDistanceFilter(distanceFilter_);
  share->setLocationShareService(shared_from_this());
  share->setParticipantTimeroutSec(participantTimeroutSec_);
  // An empty user id counts as no owner.
  share->setOwner(me && !me->empty() ? me : std::nullopt);
  locationShareDictionary_.emplace(key, share);
  return share;
}

bool KVRealTimeLocationService::onReceived(const std::shared_ptr<KVMessage>& message) {
  if (!message || !message->content) return false;
  const KVMessageContent& content = *message->content;
  const std::type_info& type = typeid(content);
  // typeid compares exact dynamic types, so subclasses and end contents are not taken and go on.
  if (type != typeid(KVRealTimeLocationStatusMessage) && type != typeid(KVRealTimeLocationQuitMessage) &&
      type != typeid(KVRealTimeLocationStartMessage) && type != typeid(KVRealTimeLocationJoinMessage)) {
    return false;
  }
  // A message without a target id is filed under the key made from its type alone, for example
  // "1".
  getRealTimeLocation(message->conversationType, message->targetId.value_or(std::string()))
      ->onReveiveLocationShareMessage(message);
  // Answers true only for the messages handed to a share.
  return true;
}

void KVRealTimeLocationService::postReceivedMessage(std::shared_ptr<KVMessage> message, bool save,
                                                    std::optional<std::string> storeUser) {
  if (!message) return;
  KVReceiveMessageListener* listener = receiveMessageListener();
  if (!listener) return;
  std::weak_ptr<KVRealTimeLocationService> weak = weak_from_this();
  kovo::DispatchQueue::global().async(
      [weak, listener, message = std::move(message), save, storeUser = std::move(storeUser)] {
        std::shared_ptr<KVRealTimeLocationService> self = weak.lock();
        // A reset service no longer vouches for the listener.
        if (!self || self->receiveMessageListener() != listener) return;
        DeliverReceivedMessage(*listener, message, save, storeUser);
      });
}

// --- Settings ------------------------------------------------------------------------

std::map<std::string, std::shared_ptr<KVRealTimeLocation>>
KVRealTimeLocationService::locationShareDictionary() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return locationShareDictionary_;
}

double KVRealTimeLocationService::timeInterval() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timeInterval_;
}

bool KVRealTimeLocationService::configured() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configured_;
}

void KVRealTimeLocationService::setConfigured(bool configured) {
  std::lock_guard<std::mutex> lock(mutex_);
  configured_ = configured;
}

KVReceiveMessageListener* KVRealTimeLocationService::receiveMessageListener() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return receiveMessageListener_;
}

std::optional<std::vector<int64_t>> KVRealTimeLocationService::allowedConversationTypes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return allowedConversationTypes_;
}

int64_t KVRealTimeLocationService::maxParticipantsCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return maxParticipantsCount_;
}

double KVRealTimeLocationService::distanceFilter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return distanceFilter_;
}

int64_t KVRealTimeLocationService::participantTimeroutSec() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return participantTimeroutSec_;
}

void KVRealTimeLocationService::setParticipantTimeroutSec(int64_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  participantTimeroutSec_ = seconds;
}

kovo::DispatchQueue KVRealTimeLocationService::workQueue() const { return workQueue_; }

std::shared_ptr<KVRealTimeLocationClient> KVRealTimeLocationService::client() const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A client set by a test wins. The library facade is fetched outside the lock.
    if (client_) return client_;
  }
  return KVRealTimeLocationClient::imClient();
}

void KVRealTimeLocationService::setClient(std::shared_ptr<KVRealTimeLocationClient> client) {
  std::lock_guard<std::mutex> lock(mutex_);
  client_ = std::move(client);
}
