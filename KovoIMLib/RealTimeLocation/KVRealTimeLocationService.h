#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KovoIMLib/KVNaviObserver.h"
#include "KovoIMLib/KVRealTimeLocationReceiveMessageDelegate.h"
#include "platform/DispatchQueue.h"

class KVMessage;
class KVRealTimeLocation;
class KVRealTimeLocationClient;
class KVRealTimeLocationProxy;
class KVReceiveMessageListener;

// Why a conversation's share was not handed out.
enum KVRealTimeLocationErrorCode : int64_t {
  RealTimeLocationError_NotSupported = 0,              // sharing is switched off
  RealTimeLocationError_ConversationNotSupported = 1,  // the conversation type is not allowed
  RealTimeLocationError_ParticipantLimitExceeded = 2,  // the discussion has too many members
  RealTimeLocationError_DiscussionLookupFailed = 3,    // the discussion could not be looked up
};

// The process-wide entry of real-time location sharing: the settings from
// the navigation data, one share per conversation (made on first use, kept
// until the signed-in user ends), the guarded request for a share, and the
// receive path's interceptor that takes location-sharing traffic to its
// share.
//
// Thread contract: every member is safe from any thread. The interceptor
// runs on the core's receive thread, navigation refreshes on the core's
// work thread, requests on the caller's thread. The settings and the share
// table sit under one mutex, never held while a callback, a share or the
// client library is called.
class KVRealTimeLocationService : public KVNaviObserver,
                                  public KVRealTimeLocationReceiveMessageDelegate,
                                  public std::enable_shared_from_this<KVRealTimeLocationService> {
 public:
  using SuccessBlock = std::function<void(const std::shared_ptr<KVRealTimeLocationProxy>& share)>;
  using ErrorBlock = std::function<void(KVRealTimeLocationErrorCode code)>;

  // Fixed settings of every configuration.
  static constexpr double kDistanceFilterMeters = 50.0;
  static constexpr int64_t kParticipantTimeoutSeconds = 15;

  // The service, made once; it observes the navigation data from then on.
  static KVRealTimeLocationService& sharedService();
  // Test-only: the service stops observing and is dropped (its shares stop
  // their tracking and timers); the next sharedService() makes a new one.
  static void resetForTesting();

  // Ends every share with the signed-in user (KVRealTimeLocation::
  // endWithUser) and forgets them, so that none is handed to the next user:
  // their requests and messages make new shares. Returns once every share
  // has ended, with how many sent a quit; 0 before the service is made.
  // Called by the client library where a user's state ends.
  static size_t endSharesOfSignedInUser();

  // Keeps the receive listener (not owned; it must outlive the service's
  // use, as the client facade's does) and becomes its message interceptor.
  void initWithReceiveMessageListener(KVReceiveMessageListener* listener);

  // New settings: applied to every share (refresh interval and distance
  // filter), and the five location-sharing contents registered with the
  // client library, also when sharing is switched off.
  void configure(bool configured, const std::optional<std::vector<int64_t>>& conversationTypes,
                 int64_t maxParticipants, double refreshInterval, double distanceFilter);
  // Configures from new navigation data; none changes nothing.
  void OnNaviDataRefresh(const std::shared_ptr<const KVNaviDataInfo>& info) override;

  // The application's request for a conversation's share: exactly one
  // callback (error codes above), or none while the participant limit is
  // below 1 or the discussion lookup answers nothing. Errors 0 and 1 and
  // the success of a type other than discussion come before this returns.
  void getRealTimeLocation(uint64_t conversationType, const std::string& targetId,
                           SuccessBlock success, ErrorBlock error);
  // The conversation's share, made when missing; no check of the settings.
  std::shared_ptr<KVRealTimeLocation> getRealTimeLocation(uint64_t conversationType,
                                                          const std::string& targetId);

  // Takes a received start, join, quit or location content (exactly those
  // classes) to its conversation's share; everything else goes on.
  bool onReceived(const std::shared_ptr<KVMessage>& message) override;

  // Delivers a message to the application as if received, on the global
  // queue, stored first when `save` (in `storeUser`'s own store: see
  // DeliverReceivedMessage); dropped without a receive listener.
  void postReceivedMessage(std::shared_ptr<KVMessage> message, bool save,
                           std::optional<std::string> storeUser = std::nullopt);

  // --- Settings ----------------------------------------------------------------
  std::map<std::string, std::shared_ptr<KVRealTimeLocation>> locationShareDictionary() const;
  double timeInterval() const;
  bool configured() const;
  void setConfigured(bool configured);
  KVReceiveMessageListener* receiveMessageListener() const;
  std::optional<std::vector<int64_t>> allowedConversationTypes() const;
  int64_t maxParticipantsCount() const;
  double distanceFilter() const;
  int64_t participantTimeroutSec() const;
  void setParticipantTimeroutSec(int64_t seconds);
  kovo::DispatchQueue workQueue() const;

  // What the shares use of the client library; the library itself unless a
  // test put another in its place.
  std::shared_ptr<KVRealTimeLocationClient> client() const;
  void setClient(std::shared_ptr<KVRealTimeLocationClient> client);

  ~KVRealTimeLocationService() override;

 private:
  KVRealTimeLocationService();

  // The table key of a conversation: its type in decimal, then its id.
  static std::string keyOf(uint64_t conversationType, const std::string& targetId);

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<KVRealTimeLocation>> locationShareDictionary_;
  double timeInterval_ = 0;
  bool configured_ = false;
  KVReceiveMessageListener* receiveMessageListener_ = nullptr;
  std::optional<std::vector<int64_t>> allowedConversationTypes_;
  int64_t maxParticipantsCount_ = 0;
  double distanceFilter_ = 0;
  int64_t participantTimeroutSec_ = kParticipantTimeoutSeconds;
  kovo::DispatchQueue workQueue_{"kv_location_share_statemachine_queue"};
  std::shared_ptr<KVRealTimeLocationClient> client_;
};
