/*
 * Runs one conversation's real-time location share by turning public calls, received messages,
 * location fixes and timer ticks into events for a state machine, whose handlers call the send,
 * book and tracking helpers defined here. Each event goes through postEvent and is handled on the
 * machine's queue. The location manager and refresh timer are made, stopped and dropped only by
 * jobs queued on the main loop. Observer reports copy the observer list under mutex_ and run on
 * workQueue_. Every queued job and callback holds only a weak pointer, so once the share is
 * destroyed its pending work does nothing.
 */
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocation.h"

#include <algorithm>
#include <typeinfo>
#include <utility>

#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationEndMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationJoinMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationQuitMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationStartMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationStatusMessage.h"
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocationClient.h"
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocationService.h"
#include "KovoIMLib/StateMachine/KVStateMachine.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Timer.h"

namespace {

// Shown in the conversation and pushed with the user's start message.
constexpr const char* kStartPushText = "你收到一条位置共享消息";

}  // namespace

std::shared_ptr<KVRealTimeLocation> KVRealTimeLocation::realTimeLocationWithtype(
    uint64_t conversationType, const std::string& targetId, kovo::DispatchQueue workQueue) {
  // The constructor is private, so the share is built with new here rather than make_shared. The
  // machine is set up once the object is owned and before it is returned, so every caller sees a
  // non-null stateMachine_.
  std::shared_ptr<KVRealTimeLocation> share(
      new KVRealTimeLocation(conversationType, targetId, std::move(workQueue)));
  share->initStateMachine();
  return share;
}

KVRealTimeLocation::KVRealTimeLocation(uint64_t conversationType, const std::string& targetId,
                                       kovo::DispatchQueue workQueue)
    : targetId_(targetId), conversationType_(conversationType), workQueue_(std::move(workQueue)) {}

KVRealTimeLocation::~KVRealTimeLocation() {
  // The own tracking and the timer end with the share, at once.
  if (locationManager_) locationManager_->stopUpdatingLocation();
  // Its callback holds only a weak pointer, so a tick that still fires after destruction finds no
  // share and does nothing.
  if (refreshTimer_) refreshTimer_->invalidate();
}

// --- Proxy -----------------------------------------------------------------------

void KVRealTimeLocation::startRealTimeLocation() { postEvent(LocationShareEvent_START); }
// Like start, join and quit only post an event; whether anything is sent depends on the state that
// handles it on the machine queue.
void KVRealTimeLocation::joinRealTimeLocation() { postEvent(LocationShareEvent_JOIN); }
void KVRealTimeLocation::quitRealTimeLocation() { postEvent(LocationShareEvent_QUIT); }

void KVRealTimeLocation::addRealTimeLocationObserver(
    std::shared_ptr<KVRealTimeLocationObserver> observer) {
  if (!observer) return;
  std::weak_ptr<KVRealTimeLocation> weak = weak_from_this();
  // Runs on workQueue_, the queue reports run on, so the add is ordered with queued reports.
  // Erasing before push_back keeps each observer once: adding A, B, then A again leaves [B, A].
  workQueue_.async([weak, observer = std::move(observer)] {
    std::shared_ptr<KVRealTimeLocation> self = weak.lock();
    if (!self) return;
    std::lock_guard<std::mutex> lock(self->mutex_);
    auto& list = self->delegateArray_;
    list.erase(std::remove(list.begin(), list.end(), observer), list.end());
    list.push_back(observer);
  });
}

void KVRealTimeLocation::removeRealTimeLocationObserver(
    const std::shared_ptr<KVRealTimeLocationObserver>& observer) {
  if (!observer) return;
  std::weak_ptr<KVRealTimeLocation> weak = weak_from_this();
  // Queued behind any report already on workQueue_, so those reports still reach the observer;
  // reports queued after it do not.
  workQueue_.async([weak, observer] {
    std::shared_ptr<KVRealTimeLocation> self = weak.lock();
    if (!self) return;
    std::shared_ptr<KVRealTimeLocationObserver> removed;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      auto& list = self->delegateArray_;
      auto at = std::find(list.begin(), list.end(), observer);
      // Removing an observer that was never added does nothing.
      if (at == list.end()) return;
      removed = std::move(*at);  // released outside the lock
      list.erase(at);
    }
  });
}

std::vector<std::string> KVRealTimeLocation::getParticipants() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy, so the caller can read it without holding the lock.
  return currentParticipants_;
}

KVRealTimeLocationStatus KVRealTimeLocation::getStatus() const {
  // Maps the machine's current state to the public status by comparing state pointers.
  std::shared_ptr<kovo::KVState> current = stateMachine_->currentState();
  if (current == incommingState_) return RealTimeLocationStatus_INCOMING;
  if (current == outGoingState_) return RealTimeLocationStatus_OUTGOING;
  if (current == connectedState_) return RealTimeLocationStatus_CONNECTED;
  return RealTimeLocationStatus_IDLE;  // idle and end
}

std::optional<kovo::Location> KVRealTimeLocation::getLocation(const std::string& userId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto at = currentLocations_.find(userId);
  // No entry until a location for that user has been stored, e.g. before the first fix arrives.
  if (at == currentLocations_.end()) return std::nullopt;
  return at->second;
}

// --- Received messages and other events ----------------------------------------------

void KVRealTimeLocation::onReveiveLocationShareMessage(const std::shared_ptr<KVMessage>& message) {
  // Messages without content are dropped without a log.
  if (!message || !message->content) return;
  const KVMessageContent& content = *message->content;
  // Every received event is keyed on the sender, so a message without one cannot be placed.
  if (!message->senderUserId || message->senderUserId->empty()) {
    KV_LOG("location share message %s without sender ignored",
           message->objectName.value_or("(null)").c_str());
    return;
  }
  // typeid compares the exact dynamic type, so only these four content classes are handled; any
  // other content, an end message included, is dropped.
  if (typeid(content) == typeid(KVRealTimeLocationStatusMessage)) {
    // Other members' locations carry the time they arrived, so that the
    // time-out does not depend on the sender's clock.
    auto status = std::static_pointer_cast<KVRealTimeLocationStatusMessage>(message->content);
    // A status message without a location yields a default-constructed coordinate.
    const kovo::Coordinate where = status->location ? status->location->coordinate : kovo::Coordinate{};
    // The cast shares the message's content object, so the new stamp is written into the message
    // itself; accuracy-like fields are zeroed and only the coordinate is kept.
    status->location = kovo::Location(where, 0, 0, 0, kovo::Clock::nowSeconds());
    postEvent(LocationShareEvent_LOCATION_RECEIVED, message);
  } else if (typeid(content) == typeid(KVRealTimeLocationQuitMessage)) {
    postEvent(LocationShareEvent_QUIT_RECEIVED, message);
  } else if (typeid(content) == typeid(KVRealTimeLocationStartMessage)) {
    postEvent(LocationShareEvent_START_RECEIVED, message);
  } else if (typeid(content) == typeid(KVRealTimeLocationJoinMessage)) {
    postEvent(LocationShareEvent_JOIN_RECEIVED, message);
  }
}

void KVRealTimeLocation::shutDownRealTimeLocation(std::shared_ptr<void> object) {
  postEvent(LocationShareEvent_SHUT_DOWN, std::move(object));
}

// Every call, callback and tick ends up here; the untyped object's type is fixed per event as the
// enum lists.
void KVRealTimeLocation::postEvent(KVLocationShareEvent event, std::shared_ptr<void> object) {
  stateMachine_->onEvent(event, std::move(object), nullptr);
}

bool KVRealTimeLocation::endWithUser() {
  // Shared so the handler on the machine queue can set it and this thread can read it afterwards.
  auto quitSent = std::make_shared<bool>(false);
  postEvent(LocationShareEvent_USER_ENDED, quitSent);
  // Handled once every event posted before it is; the handler calls
  // nothing that waits for the caller.
  stateMachine_->workQueue().sync([] {});
  // Read only after the sync job has run, so the handler's write is complete.
  return *quitSent;
}

void KVRealTimeLocation::endWithUserOnQueue(kovo::KVStateMachine& machine, bool& quitSent) {
  const std::shared_ptr<kovo::KVState> current = machine.currentState();
  // Only outgoing and connected mean the user is sharing, so only they send a quit; in incoming or
  // idle nothing goes out and quitSent stays false.
  if (current == outGoingState_ || current == connectedState_) quitSent = sendQuitMessage();
  std::vector<std::string> everyone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes the list and leaves it empty in one step under the lock; observers then hear each
    // member quit after the lock is released.
    everyone = std::exchange(currentParticipants_, {});
    currentLocations_.clear();
  }
  for (const std::string& userId : everyone) notifyParticipantsQuit(userId);
  stopUpdateLocation();
  stopRefreshTimer();
  // No end notice: it would be stored and shown as the next user's.
  if (current != idleState_ && current != endState_) machine.switchTo(idleState_);
  ended_ = true;
}

// --- Settings --------------------------------------------------------------------------

double KVRealTimeLocation::refreshTimeInterval() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refreshTimeInterval_;
}

void KVRealTimeLocation::setRefreshTimeInterval(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  refreshTimeInterval_ = seconds;
}

// Not const because a stored value below 5 is overwritten: the default 0 becomes 10 and is
// returned as 10, while 5 stays 5.
double KVRealTimeLocation::distanceFilter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (distanceFilter_ < 5) distanceFilter_ = 10;
  return distanceFilter_;
}

void KVRealTimeLocation::setDistanceFilter(double meters) {
  std::lock_guard<std::mutex> lock(mutex_);
  distanceFilter_ = meters;
}

std::shared_ptr<KVRealTimeLocationService> KVRealTimeLocation::locationShareService() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Held weakly, so the share never keeps the service alive; null once the service is gone.
  return locationShareService_.lock();
}

void KVRealTimeLocation::setLocationShareService(
    const std::shared_ptr<KVRealTimeLocationService>& service) {
  std::lock_guard<std::mutex> lock(mutex_);
  locationShareService_ = service;
}

int64_t KVRealTimeLocation::participantTimeroutSec() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return participantTimeroutSec_;
}

void KVRealTimeLocation::setParticipantTimeroutSec(int64_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  participantTimeroutSec_ = seconds;
}

std::optional<std::string> KVRealTimeLocation::owner() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return owner_;
}

void KVRealTimeLocation::setOwner(std::optional<std::string> userId) {
  std::lock_guard<std::mutex> lock(mutex_);
  owner_ = std::move(userId);
}

// --- Outgoing messages ----------------------------------------------------------------

std::shared_ptr<KVRealTimeLocationClient> KVRealTimeLocation::client() const {
  // Fetched through the service on every call; null when the service is gone or has no client.
  std::shared_ptr<KVRealTimeLocationService> service = locationShareService();
  return service ? service->client() : nullptr;
}

std::optional<std::string> KVRealTimeLocation::currentUserId() const {
  std::shared_ptr<KVRealTimeLocationClient> library = client();
  if (!library) return std::nullopt;
  std::optional<std::string> me = library->currentUserId();
  // An empty id counts as nobody signed in, so "" gives nullopt just as a missing id does.
  if (me && me->empty()) return std::nullopt;
  return me;
}

void KVRealTimeLocation::postReceivedMessage(std::shared_ptr<KVMessage> message, bool save) {
  // Stored, if at all, in the store of the user whose share this is.
  if (std::shared_ptr<KVRealTimeLocationService> service = locationShareService()) {
    service->postReceivedMessage(std::move(message), save, owner());
  }
}

bool KVRealTimeLocation::sendStartMessage() {
  std::shared_ptr<KVRealTimeLocationClient> library = client();
  if (!library) return false;
  std::weak_ptr<KVRealTimeLocation> weak = weak_from_this();
  // The start goes out as a stored message with push text. Success only logs; a failure posts
  // START_SEND_FAILED carrying the message id, and is ignored if the share is gone by then.
  std::shared_ptr<KVMessage> sent = library->sendMessage(
      conversationType_, targetId_, KVRealTimeLocationStartMessage::messageWithExtra(std::nullopt),
      kStartPushText, std::nullopt, [](int64_t) { KV_LOG("send start message success!"); },
      [weak](KVErrorCode code, int64_t messageId) {
        KV_LOG("send start message failed: %d", code);
        if (auto self = weak.lock()) {
          self->postEvent(LocationShareEvent_START_SEND_FAILED, std::make_shared<int64_t>(messageId));
        }
      });
  // A null result means the library did not take the message, and no callback follows.
  if (!sent) {
    KV_LOG("start message refused by the client library");
    return false;
  }
  // Shown at once, before the send's outcome is known.
  sent->sentStatus = SentStatus_SENT;
  postReceivedMessage(sent, false);
  return true;
}

bool KVRealTimeLocation::sendJoinMessage() {
  std::shared_ptr<KVRealTimeLocationClient> library = client();
  if (!library) return false;
  std::weak_ptr<KVRealTimeLocation> weak = weak_from_this();
  // The join goes out as a status message, with no push text; a failure posts JOIN_SEND_FAILED
  // with no object.
  std::shared_ptr<KVMessage> sent = library->sendStatusMessage(
      conversationType_, targetId_, KVRealTimeLocationJoinMessage::messageWithExtra(std::nullopt),
      [](int64_t) { KV_LOG("send join message success!"); },
      [weak](KVErrorCode code, int64_t) {
        KV_LOG("send join message failed: %d", code);
        if (auto self = weak.lock()) self->postEvent(LocationShareEvent_JOIN_SEND_FAILED);
      });
  if (!sent) KV_LOG("join message refused by the client library");
  return sent != nullptr;
}

bool KVRealTimeLocation::sendQuitMessage() {
  std::shared_ptr<KVRealTimeLocationClient> library = client();
  std::shared_ptr<KVMessage> sent;
  if (library) {
    // A failed quit is only logged; no event is posted for it.
    sent = library->sendMessage(
        conversationType_, targetId_, KVRealTimeLocationQuitMessage::messageWithExtra(std::nullopt),
        std::nullopt, std::nullopt, [](int64_t) { KV_LOG("send quit message success!"); },
        [](KVErrorCode code, int64_t) { KV_LOG("send quit message failed: %d", code); });
  }
  // Also reached when there is no client at all, with the same log line.
  if (!sent) KV_LOG("quit message refused by the client library");
  return sent != nullptr;
}

// Sends nothing and returns null unless a user is signed in and their own location is stored, e.g.
// before the first own fix. Its outcome callbacks are empty, so a failed send is not reported.
std::shared_ptr<KVMessage> KVRealTimeLocation::sendLocationMessage() {
  std::optional<std::string> me = currentUserId();
  if (!me) return nullptr;
  std::optional<kovo::Location> own = getLocation(*me);
  if (!own) return nullptr;
  std::shared_ptr<KVRealTimeLocationClient> library = client();
  if (!library) return nullptr;
  return library->sendStatusMessage(conversationType_, targetId_,
                                    KVRealTimeLocationStatusMessage::messageWithLocation(*own),
                                    [](int64_t) {}, [](KVErrorCode, int64_t) {});
}

void KVRealTimeLocation::insertFinishedMessage() {
  auto notice = std::make_shared<KVMessage>(conversationType_, targetId_, MessageDirection_SEND, 0,
                                            KVRealTimeLocationEndMessage::messageWithExtra(std::nullopt));
  postReceivedMessage(std::move(notice), true);
}

void KVRealTimeLocation::deleteReceivedStart(const KVMessage& message) {
  if (std::shared_ptr<KVRealTimeLocationClient> library = client()) {
    // Deletes by the received message's id through the client library; nothing happens without a
    // client.
    library->deleteMessages({message.messageId});
  }
}

// --- Books -------------------------------------------------------------------------------

bool KVRealTimeLocation::addParticipant(const std::string& userId, bool notify) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& list = currentParticipants_;
    // A duplicate add changes nothing and notifies nobody.
    if (std::find(list.begin(), list.end(), userId) != list.end()) return false;
    list.push_back(userId);
  }
  // Observers are told only after the lock is released.
  if (notify) notifyParticipantsJoin(userId);
  return true;
}

bool KVRealTimeLocation::removeParticipant(const std::string& userId, bool notify) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& list = currentParticipants_;
    // Removes every match and the member's location, and reports true even when the user was
    // absent, so observers may hear a quit for someone not listed.
    list.erase(std::remove(list.begin(), list.end(), userId), list.end());
    currentLocations_.erase(userId);
  }
  if (notify) notifyParticipantsQuit(userId);
  return true;
}

void KVRealTimeLocation::updateLocation(const kovo::Location& location, const std::string& userId,
                                        bool notify) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Inserts or overwrites the member's single entry.
    currentLocations_[userId] = location;
  }
  if (notify) notifyReceiveLocation(location, userId);
}

void KVRealTimeLocation::removeLocation(const std::string& userId) {
  std::lock_guard<std::mutex> lock(mutex_);
  currentLocations_.erase(userId);
}

void KVRealTimeLocation::checkParticipantStatus() {
  const double now = kovo::Clock::nowSeconds();
  const std::optional<std::string> me = currentUserId();
  std::vector<std::string> timedOut;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const double limit = static_cast<double>(participantTimeroutSec_);
    for (const auto& [userId, location] : currentLocations_) {
      // A member times out when now minus the stored stamp exceeds the limit: with a limit of 30
      // and a stamp of 100, now 131 gives 31 and times out, now 130 does not. The signed-in user's
      // own entry is compared against `me` and skipped.
      if (now - location.timestamp > limit && userId != me) timedOut.push_back(userId);
    }
  }
  // Handled after this tick, one event per member.
  for (const std::string& userId : timedOut) {
    // A bare message carrying only the sender sends the time-out down the same path as a received
    // quit.
    auto gone = std::make_shared<KVMessage>();
    gone->senderUserId = userId;
    postEvent(LocationShareEvent_QUIT_RECEIVED, std::move(gone));
  }
}

// --- Own tracking (main loop) ----------------------------------------------------------

void KVRealTimeLocation::startUpdateLoaction() {
  std::weak_ptr<KVRealTimeLocation> weak = weak_from_this();
  // Creation happens in a main-loop job; a share destroyed before it runs is skipped.
  kovo::DispatchQueue::main().async([weak] {
    std::shared_ptr<KVRealTimeLocation> self = weak.lock();
    if (!self) return;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // A manager that already exists means tracking is set up, so repeated starts do nothing.
      if (self->locationManager_) return;
    }
    // Only the main loop makes or drops the manager.
    std::shared_ptr<kovo::LocationManager> manager = kovo::LocationManager::create();
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->locationManager_ = manager;
    }
    manager->setDelegate(self);
    manager->setDesiredAccuracy(kovo::LocationManager::kAccuracyBest);
    manager->setDistanceFilter(kovo::LocationManager::kDistanceFilterNone);
    // Reads the manager back from the field rather than using the local one.
    self->startTrackingLocation();
  });
}

void KVRealTimeLocation::stopUpdateLocation() {
  std::weak_ptr<KVRealTimeLocation> weak = weak_from_this();
  kovo::DispatchQueue::main().async([weak] {
    std::shared_ptr<KVRealTimeLocation> self = weak.lock();
    if (!self) return;
    // Updates stop before the manager is dropped; the dropped pointer is released at the end of
    // the job, outside the lock.
    self->stopTrackingLocation();
    std::shared_ptr<kovo::LocationManager> dropped;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      dropped = std::move(self->locationManager_);
    }
  });
}

// The authorization flow runs on every system: the platform's manager has
// one, whatever version the device reports.
void KVRealTimeLocation::startTrackingLocation() {
  std::shared_ptr<kovo::LocationManager> manager;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    manager = locationManager_;
  }
  if (!manager) return;
  // With permission not yet decided this only asks; updates then start from the
  // authorization-change callback once the user grants it. Restricted or denied leaves tracking
  // off with no report.
  switch (kovo::LocationManager::authorizationStatus()) {
    case kovo::LocationAuthorizationStatus::kNotDetermined:
      manager->requestWhenInUseAuthorization();
      break;
    case kovo::LocationAuthorizationStatus::kAuthorizedAlways:
    case kovo::LocationAuthorizationStatus::kAuthorizedWhenInUse:
      manager->startUpdatingLocation();
      break;
    case kovo::LocationAuthorizationStatus::kRestricted:
    case kovo::LocationAuthorizationStatus::kDenied:
      break;
  }
}

void KVRealTimeLocation::stopTrackingLocation() {
  std::shared_ptr<kovo::LocationManager> manager;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    manager = locationManager_;
  }
  // Updates are stopped only while the app is authorized.
  if (manager && kovo::IsLocationAuthorized(kovo::LocationManager::authorizationStatus())) {
    manager->stopUpdatingLocation();
  }
}

void KVRealTimeLocation::locationManager(kovo::LocationManager&,
                                         const std::vector<kovo::Location>& locations) {
  // An empty batch is ignored; of a non-empty one only the newest, last fix is posted, and earlier
  // fixes are dropped.
  if (locations.empty()) return;
  postEvent(LocationShareEvent_OWN_LOCATION, std::make_shared<kovo::Location>(locations.back()));
}

void KVRealTimeLocation::locationManagerDidFailWithError(kovo::LocationManager&,
                                                         const kovo::LocationError& error) {
  KV_LOG("获取用户位置出错： %s", error.description.c_str());
  // The description travels as the event's object so the handler can pass it to observers.
  postEvent(LocationShareEvent_OWN_LOCATION_FAILED, std::make_shared<std::string>(error.description));
}

void KVRealTimeLocation::locationManagerDidChangeAuthorizationStatus(
    kovo::LocationManager& manager, kovo::LocationAuthorizationStatus status) {
  // Asks again while undecided. Both granted cases start tracking, which re-reads the status
  // itself; they differ only in the log line.
  switch (status) {
    case kovo::LocationAuthorizationStatus::kNotDetermined:
      manager.requestWhenInUseAuthorization();
      break;
    case kovo::LocationAuthorizationStatus::kAuthorizedWhenInUse:
      KV_LOG("Got authorization, start tracking location");
      startTrackingLocation();
      break;
    case kovo::LocationAuthorizationStatus::kAuthorizedAlways:
      startTrackingLocation();
      break;
    case kovo::LocationAuthorizationStatus::kRestricted:
    case kovo::LocationAuthorizationStatus::kDenied:
      break;
  }
}

// --- Refresh timer (main loop) ---------------------------------------------------------

void KVRealTimeLocation::startRefreshTimer() {
  // Read at the call, not in the job; the default 0 is below 1.0, so nothing is scheduled until an
  // interval is set.
  const double interval = refreshTimeInterval();
  if (interval < 1.0) {
    kovo::LogPlain("error, refresh timer is not initialized!");
    return;
  }
  std::weak_ptr<KVRealTimeLocation> weak = weak_from_this();
  kovo::DispatchQueue::main().async([weak, interval] {
    std::shared_ptr<KVRealTimeLocation> self = weak.lock();
    if (!self) return;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // A running timer is kept as is, so a new interval takes effect only through
      // restartRefreshTimer.
      if (self->refreshTimer_) return;
    }
    // Only the main loop makes or drops the timer, so nobody makes one
    // meanwhile.
    std::shared_ptr<kovo::Timer> timer = kovo::Timer::scheduled(interval, true, [weak](kovo::Timer&) {
      if (auto share = weak.lock()) share->refreshTimerFired();
    });
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->refreshTimer_ = std::move(timer);
  });
}

void KVRealTimeLocation::stopRefreshTimer() {
  std::weak_ptr<KVRealTimeLocation> weak = weak_from_this();
  kovo::DispatchQueue::main().async([weak] {
    std::shared_ptr<KVRealTimeLocation> self = weak.lock();
    if (!self) return;
    std::shared_ptr<kovo::Timer> timer;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      timer = std::move(self->refreshTimer_);
    }
    // Invalidated outside the lock, after the field is already empty.
    if (timer && timer->isValid()) timer->invalidate();
  });
}

void KVRealTimeLocation::restartRefreshTimer() {
  // Both queue main-loop jobs, so the stop job runs before the start job and the new timer uses
  // the interval read at this call.
  stopRefreshTimer();
  startRefreshTimer();
}

// The tick does no work itself; the REFRESH handler runs on the machine queue.
void KVRealTimeLocation::refreshTimerFired() { postEvent(LocationShareEvent_REFRESH); }

// --- Observer reports ------------------------------------------------------------------

void KVRealTimeLocation::notifyObservers(std::function<void(KVRealTimeLocationObserver&)> report,
                                         double delay) {
  std::weak_ptr<KVRealTimeLocation> weak = weak_from_this();
  auto enumerate = [weak, report = std::move(report)] {
    std::shared_ptr<KVRealTimeLocation> self = weak.lock();
    if (!self) return;
    std::vector<std::shared_ptr<KVRealTimeLocationObserver>> observers;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // Observers are called outside the lock on a copy, so an add or remove made during a report
      // applies from the next report on.
      observers = self->delegateArray_;
    }
    for (const auto& observer : observers) report(*observer);
  };
  // No delay, or a negative one, queues the report directly on workQueue_.
  if (delay <= 0) {
    workQueue_.async(std::move(enumerate));
    return;
  }
  // Delayed reports pass through the main loop first.
  kovo::DispatchQueue queue = workQueue_;
  // A delayed report hops to the main loop, waits there, then goes back to workQueue_, so
  // immediate reports queued after it may reach observers first.
  kovo::DispatchQueue::main().async([queue, delay, enumerate = std::move(enumerate)]() mutable {
    kovo::DispatchQueue::main().asyncAfter(
        delay, [queue, enumerate = std::move(enumerate)]() mutable { queue.async(std::move(enumerate)); });
  });
}

void KVRealTimeLocation::notifyLocationshareStatusChange(KVRealTimeLocationStatus status) {
  // Status changes reach observers after 0.5 seconds; start failures wait 0.2 seconds and every
  // other report goes out at once.
  notifyObservers([status](KVRealTimeLocationObserver& o) { o.onRealTimeLocationStatusChange(status); },
                  0.5);
}

void KVRealTimeLocation::notifyReceiveLocation(const kovo::Location& location,
                                               const std::string& userId) {
  notifyObservers(
      [location, userId](KVRealTimeLocationObserver& o) { o.onReceiveLocation(location, userId); });
}

void KVRealTimeLocation::notifyParticipantsJoin(const std::string& userId) {
  notifyObservers([userId](KVRealTimeLocationObserver& o) { o.onParticipantsJoin(userId); });
}

void KVRealTimeLocation::notifyParticipantsQuit(const std::string& userId) {
  notifyObservers([userId](KVRealTimeLocationObserver& o) { o.onParticipantsQuit(userId); });
}

void KVRealTimeLocation::notifyFailUpdateLocation(const std::string& description) {
  notifyObservers(
      [description](KVRealTimeLocationObserver& o) { o.onUpdateLocationFailed(description); });
}

void KVRealTimeLocation::notifyStartFailed(int64_t messageId) {
  notifyObservers(
      [messageId](KVRealTimeLocationObserver& o) { o.onStartRealTimeLocationFailed(messageId); },
      0.2);
}
