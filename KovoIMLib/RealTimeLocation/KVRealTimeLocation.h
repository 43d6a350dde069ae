#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KovoIMLib/RealTimeLocation/KVRealTimeLocationProxy.h"
#include "platform/DispatchQueue.h"
#include "platform/Location.h"
#include "platform/LocationManager.h"

class KVMessage;
class KVRealTimeLocationClient;
class KVRealTimeLocationService;
namespace kovo {
class KVState;
class KVStateMachine;
class Timer;
}  // namespace kovo

// Events of a share's state machine.
enum KVLocationShareEvent : int64_t {
  LocationShareEvent_START = 0,              // the user starts sharing
  LocationShareEvent_JOIN = 1,               // the user joins
  LocationShareEvent_QUIT = 2,               // the user quits
  LocationShareEvent_START_RECEIVED = 3,     // object: the received KVMessage
  LocationShareEvent_JOIN_RECEIVED = 4,      // object: the received KVMessage
  LocationShareEvent_QUIT_RECEIVED = 5,      // object: a KVMessage whose sender left or timed out
  LocationShareEvent_LOCATION_RECEIVED = 6,  // object: the received KVMessage, re-stamped
  LocationShareEvent_OWN_LOCATION = 7,       // object: kovo::Location
  LocationShareEvent_START_SEND_FAILED = 8,  // object: int64_t, the start message's id
  LocationShareEvent_JOIN_SEND_FAILED = 9,   // no object
  LocationShareEvent_REFRESH = 10,           // no object
  LocationShareEvent_OWN_LOCATION_FAILED = 11,  // object: std::string, the description
  LocationShareEvent_SHUT_DOWN = 12,            // object: the caller's
  LocationShareEvent_USER_ENDED = 13,  // object: bool, set when a quit went out
};

// The real-time location share of one conversation: shares the user's own
// position with the other members, keeps theirs, and tells observers who
// takes part, where each one is and the sharing's status. A machine of
// five states (idle, end as a sub-state of idle, outgoing, incoming,
// connected) driven by the events above.
//
// Threads: every event, transition, send and change of the participant
// and location books runs on the share's own machine queue
// ("kv_location_share_name"); the location manager and the refresh timer
// live on the main loop; every observer call runs on the service's
// sharing queue. The books, the settings and the observer list sit under
// one mutex that is never held while an observer, the client library or
// the location manager is called. Made only by the service, which keeps it
// until the signed-in user ends (endWithUser).
class KVRealTimeLocation : public KVRealTimeLocationProxy,
                           public kovo::LocationManagerDelegate,
                           public std::enable_shared_from_this<KVRealTimeLocation> {
 public:
  // A new share at idle, its machine started. `workQueue` carries the
  // observer calls.
  static std::shared_ptr<KVRealTimeLocation> realTimeLocationWithtype(uint64_t conversationType,
                                                                      const std::string& targetId,
                                                                      kovo::DispatchQueue workQueue);
  ~KVRealTimeLocation() override;

  // --- KVRealTimeLocationProxy -------------------------------------------------
  void startRealTimeLocation() override;
  void joinRealTimeLocation() override;
  void quitRealTimeLocation() override;
  void addRealTimeLocationObserver(std::shared_ptr<KVRealTimeLocationObserver> observer) override;
  void removeRealTimeLocationObserver(
      const std::shared_ptr<KVRealTimeLocationObserver>& observer) override;
  std::vector<std::string> getParticipants() const override;
  KVRealTimeLocationStatus getStatus() const override;
  std::optional<kovo::Location> getLocation(const std::string& userId) const override;

  // A location-sharing message the service took from the receive path.
  void onReveiveLocationShareMessage(const std::shared_ptr<KVMessage>& message);
  // Posts the shut-down event, which no state handles.
  void shutDownRealTimeLocation(std::shared_ptr<void> object);
  // Ends the share with the signed-in user (a sign-out or another user's
  // connect): while the user shares, the quit is sent, as them; everybody
  // is forgotten (observers hear each one quit), tracking and the refresh
  // timer stop, and the share is idle again without an end notice. From
  // then on it takes no event: whatever it is asked or told does nothing.
  // Returns once the machine has done so: true when a quit was sent.
  // Never call it from the share's own machine queue.
  bool endWithUser();
  void restartRefreshTimer();

  // --- Settings (set by the service) -----------------------------------------
  const std::string& targetId() const { return targetId_; }
  uint64_t conversationType() const { return conversationType_; }
  // Period of the refresh timer; below 1.0 no timer runs. A new value
  // applies to the next timer made.
  double refreshTimeInterval() const;
  void setRefreshTimeInterval(double seconds);
  // A stored value below 5 is first replaced by 10. The share itself does
  // not use it: the location manager runs without a distance filter.
  double distanceFilter();
  void setDistanceFilter(double meters);
  std::shared_ptr<KVRealTimeLocationService> locationShareService() const;
  void setLocationShareService(const std::shared_ptr<KVRealTimeLocationService>& service);
  int64_t participantTimeroutSec() const;
  void setParticipantTimeroutSec(int64_t seconds);
  // The user the share is made for: the one signed in then (none: whoever
  // is signed in). It never acts for another user: while another is signed
  // in it takes no event, and the service makes that user a share of their
  // own.
  std::optional<std::string> owner() const;
  void setOwner(std::optional<std::string> userId);
  const kovo::DispatchQueue& workQueue() const { return workQueue_; }
  const std::shared_ptr<kovo::KVStateMachine>& stateMachine() const { return stateMachine_; }

  // --- kovo::LocationManagerDelegate (main loop) ------------------------------
  void locationManager(kovo::LocationManager& manager,
                       const std::vector<kovo::Location>& locations) override;
  void locationManagerDidFailWithError(kovo::LocationManager& manager,
                                       const kovo::LocationError& error) override;
  void locationManagerDidChangeAuthorizationStatus(kovo::LocationManager& manager,
                                                   kovo::LocationAuthorizationStatus status) override;

 private:
  KVRealTimeLocation(uint64_t conversationType, const std::string& targetId,
                     kovo::DispatchQueue workQueue);

  // The machine and its five states (KVRealTimeLocation+States.cpp).
  void initStateMachine();
  bool handleIdle(kovo::KVStateMachine& machine, int64_t event, const std::shared_ptr<void>& object);
  bool handleOutgoing(kovo::KVStateMachine& machine, int64_t event,
                      const std::shared_ptr<void>& object);
  bool handleConnected(kovo::KVStateMachine& machine, int64_t event,
                       const std::shared_ptr<void>& object);
  bool handleIncoming(kovo::KVStateMachine& machine, int64_t event,
                      const std::shared_ptr<void>& object);
  // Adds the sender, storing a location content's location silently first,
  // and moves to incoming: idle's answer to a member's start, join or
  // location.
  void receiveWhileIdle(kovo::KVStateMachine& machine, const KVMessage& message);
  // What every state's handler does first: reads the signed-in user into
  // `me`, and answers true when the event is done with here: an event that
  // needs the user while nobody is signed in (ignored), or a received
  // start, join, location or quit from the user's own other device
  // (handled without any member change).
  bool screenEvent(const char* state, int64_t event, const std::shared_ptr<void>& object,
                   std::optional<std::string>& me);
  // The end with the user (machine queue); `quitSent` is the event's object.
  void endWithUserOnQueue(kovo::KVStateMachine& machine, bool& quitSent);
  void postEvent(KVLocationShareEvent event, std::shared_ptr<void> object = nullptr);

  // Outgoing messages (machine queue). The start and the join answer false
  // when the client library refused to send them (no callback follows).
  bool sendStartMessage();
  bool sendJoinMessage();
  bool sendQuitMessage();
  std::shared_ptr<KVMessage> sendLocationMessage();
  void insertFinishedMessage();
  // A member's start that arrived while a sharing runs never reaches the
  // conversation: the copy the core stored is deleted.
  void deleteReceivedStart(const KVMessage& message);
  void postReceivedMessage(std::shared_ptr<KVMessage> message, bool save);
  std::shared_ptr<KVRealTimeLocationClient> client() const;
  // The signed-in user's id ("me"); none while nobody is signed in.
  std::optional<std::string> currentUserId() const;

  // Participant and location books (machine queue).
  bool addParticipant(const std::string& userId, bool notify);
  bool removeParticipant(const std::string& userId, bool notify);
  void updateLocation(const kovo::Location& location, const std::string& userId, bool notify);
  void removeLocation(const std::string& userId);
  void checkParticipantStatus();

  // Own tracking and the refresh timer: queued on the main loop.
  void startUpdateLoaction();
  void stopUpdateLocation();
  void startTrackingLocation();
  void stopTrackingLocation();
  void startRefreshTimer();
  void stopRefreshTimer();
  void refreshTimerFired();

  // Observer reports: each runs on workQueue_.
  void notifyLocationshareStatusChange(KVRealTimeLocationStatus status);
  void notifyReceiveLocation(const kovo::Location& location, const std::string& userId);
  void notifyParticipantsJoin(const std::string& userId);
  void notifyParticipantsQuit(const std::string& userId);
  void notifyFailUpdateLocation(const std::string& description);
  void notifyStartFailed(int64_t messageId);
  // Queues `report` for every observer on workQueue_, after `delay` seconds
  // on the main loop when positive.
  void notifyObservers(std::function<void(KVRealTimeLocationObserver&)> report, double delay = 0);

  const std::string targetId_;
  const uint64_t conversationType_;
  const kovo::DispatchQueue workQueue_;
  // Made once at creation, before any job runs.
  std::shared_ptr<kovo::KVStateMachine> stateMachine_;
  std::shared_ptr<kovo::KVState> idleState_;
  std::shared_ptr<kovo::KVState> endState_;
  std::shared_ptr<kovo::KVState> incommingState_;
  std::shared_ptr<kovo::KVState> outGoingState_;
  std::shared_ptr<kovo::KVState> connectedState_;
  // Set once the share has ended with its user: no event is taken after.
  std::atomic<bool> ended_{false};

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  double refreshTimeInterval_ = 0;
  double distanceFilter_ = 0;
  std::weak_ptr<KVRealTimeLocationService> locationShareService_;
  int64_t participantTimeroutSec_ = 0;
  std::optional<std::string> owner_;
  std::vector<std::shared_ptr<KVRealTimeLocationObserver>> delegateArray_;
  std::map<std::string, kovo::Location> currentLocations_;
  std::vector<std::string> currentParticipants_;
  std::shared_ptr<kovo::LocationManager> locationManager_;
  std::shared_ptr<kovo::Timer> refreshTimer_;
};
