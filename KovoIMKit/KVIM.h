#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KovoIMKit/VoIP/KVVoIPCallPackage.h"
#include "KovoIMLib/KVConnectionStatus.h"
#include "KovoIMLib/KVConnectionStatusChangeDelegate.h"
#include "KovoIMLib/KVIMClientReceiveMessageDelegate.h"
#include "KovoIMLib/Utilities/KVContentClass.h"
#include "platform/Geometry.h"
#include "platform/LocalNotifier.h"
#include "platform/Json.h"
#include "platform/NotificationCenter.h"

class KVGroupInfo;
class KVIMConnectionStatusDelegate;
class KVIMGroupInfoDataSource;
class KVIMGroupUserInfoDataSource;
class KVIMReceiveMessageDelegate;
class KVIMUserInfoDataSource;
class KVKitClientQueries;
class KVMessage;
class KVUserInfo;

// Posted for every received message the kit routes, on the delivering
// thread: object the KVMessage, userInfo {"left": n}.
inline constexpr const char* kKVKitDispatchMessageNotification = "KVKitDispatchMessageNotification";
// Posted with the connection status, on the main thread: object a
// std::int32_t holding the status, no userInfo. Statuses -1 and 11 are
// posted only when they still hold 3 s after they were reported.
inline constexpr const char* kKVKitDispatchConnectionStatusChangedNotification =
    "KVKitDispatchConnectionStatusChangedNotification";

// The one object through which the application uses the messaging stack.
// `initWithAppKey` starts the client library, wires the voice-call package,
// registers the kit's contents, makes the kit the library's receive and
// connection-status delegate and watches for the background (where the
// server's quiet hours are applied); `connectWithToken` connects. While the
// kit is the receive delegate, received messages are told to the
// application, offered to the voice-call package, posted as
// kKVKitDispatchMessageNotification, and sounded or shown as local
// notifications.
//
// Thread contract: every member is safe from any thread. The application
// starts and connects on the main thread; status changes arrive there;
// messages arrive on the messaging channel's work thread and are routed
// there. Data sources and delegates are held weakly and called outside
// every lock of the kit; the switches are atomics.
//
// What the kit keeps for the signed-in user ends with them, in one place
// (endUserState): whenever the client library ends its user (sign-out,
// another user's login), the quiet-hours switch and the user, group-
// member and group caches are reset and the voice-call package forgets the
// user; a look-up made for the earlier user and answered later fills
// nothing. Nothing of a user's message (a delegate call, the sound, a
// look-up of the sender's name, a notification) begins once their end has
// begun: from the moment the application signs out or connects with
// another user's stored login, or the library begins telling the end,
// each step checks as it begins (UserMark), and a notification is checked
// on the main thread as it is presented (presentFor). Nothing waits for a
// step under way, so an end never waits for a notifier or a delegate. The
// same user's re-login keeps all of it.
// Every login answered (the library's retries and reconnects too) gives
// the voice-call package its user.
class KVIM : public KVIMClientReceiveMessageDelegate,
             public KVConnectionStatusChangeDelegate,
             public KVVoIPUserInfoProvider,
             public std::enable_shared_from_this<KVIM> {
 public:
  using SuccessBlock = std::function<void(const std::string& userId)>;
  using ErrorBlock = std::function<void(KVErrorCode status)>;
  using TokenIncorrectBlock = std::function<void()>;
  using UserInfoCompletion = std::function<void(const std::shared_ptr<KVUserInfo>& user)>;

  static constexpr const char* kMessageBeepKey = "kvMessageBeep";
  // Seconds after a report of -1 or 11 before the status is read again.
  static constexpr double kUnconnectedRecheckDelay = 3.0;

  // The kit, made once with its default settings.
  static KVIM& sharedKVIM();
  // Test-only: drops the kit; the next sharedKVIM() makes a new one.
  static void resetForTesting();

  ~KVIM() override;
  KVIM(const KVIM&) = delete;
  KVIM& operator=(const KVIM&) = delete;

  // --- Start and connection --------------------------------------------------
  // Called once at launch, on the main thread. Calling it again repeats
  // every step.
  void initWithAppKey(const std::string& appKey);
  // Hands the token to the voice-call package and connects through the
  // client library. Each block is called, when given, on the thread on
  // which the library reports; by success the voice-call package has heard
  // the user id.
  void connectWithToken(const std::optional<std::string>& token, SuccessBlock success,
                        ErrorBlock error, TokenIncorrectBlock tokenIncorrect);
  void disconnect(bool keepPush);
  void disconnect();
  void logout();
  void registerMessageType(const KVContentClass& contentClass);
  template <typename T>
  void registerMessageType() {
    registerMessageType(KVContentClass::of<T>());
  }

  // --- What the library calls --------------------------------------------------
  // Receive routing (KVIM+Receive.cpp), on the delivering thread.
  void onReceived(const std::shared_ptr<KVMessage>& message, int32_t left,
                  const std::shared_ptr<void>& object) override;
  // Relays a status: to the delegate at once, and as
  // kKVKitDispatchConnectionStatusChangedNotification (at once, or for -1
  // and 11 after the re-check). Main thread.
  void onConnectionStatusChanged(KVConnectionStatus status) override;
  // The re-check: posts the library's status when it is 1, 11 or -1.
  void delayNotifyUnConnectedStatus();
  // Presents a notification of the signed-in user's (from the receive
  // delegate's call, whose message is theirs) on the main thread, before
  // this returns when called there; not once that user's end has begun.
  void presentLocalNotification(kovo::LocalNotification notification);
  // At background entry: asks the server's quiet hours and sets
  // disableMessageNotificaiton from them, unless the user has ended by the
  // time they are answered.
  void appEnterBackground();

  // Whether a moment falls within quiet hours that start at `startTime`
  // ("HH:mm:ss", local time) and last `spanMinutes`: the times of day are
  // compared, both ends included, so a window that passes midnight covers
  // only its part before midnight. None when the start is empty or not a
  // time (the switch then stays as it was).
  static std::optional<bool> isWithinQuietHours(const std::optional<std::string>& startTime,
                                                int32_t spanMinutes, double nowSeconds);

  // --- Voice calls -------------------------------------------------------------
  // The cached user, else the application's answer.
  void getVoIPUserInfoWithUserId(const std::string& userId, UserInfoCompletion completion) override;
  void startVoIPCallWithTargetId(const std::string& targetId);

  // --- Caches --------------------------------------------------------------------
  void refreshUserInfoCache(const std::shared_ptr<KVUserInfo>& user, const std::string& userId);
  void refreshGroupInfoCache(const std::shared_ptr<KVGroupInfo>& group, const std::string& groupId);
  void refreshGroupUserInfoCache(const std::shared_ptr<KVUserInfo>& user, const std::string& userId,
                                 const std::string& groupId);
  void clearUserInfoCache();
  void clearGroupInfoCache();

  // --- Properties ------------------------------------------------------------------
  // Stored for the application only.
  kovo::Size globalMessagePortraitSize() const;
  void setGlobalMessagePortraitSize(kovo::Size size);
  kovo::Color globalNavigationBarTintColor() const;
  void setGlobalNavigationBarTintColor(kovo::Color color);
  double portraitImageViewCornerRadius() const;
  void setPortraitImageViewCornerRadius(double radius);
  kovo::Size globalConversationPortraitSize() const;
  // A height below 36 is raised to 36.
  void setGlobalConversationPortraitSize(kovo::Size size);
  int64_t globalMessageAvatarStyle() const;  // 0 rectangular, 1 round
  void setGlobalMessageAvatarStyle(int64_t style);
  int64_t globalConversationAvatarStyle() const;
  void setGlobalConversationAvatarStyle(int64_t style);
  bool enableMessageAttachUserInfo() const;
  void setEnableMessageAttachUserInfo(bool enable);
  std::vector<std::shared_ptr<void>> conversationControllerList() const;
  void setConversationControllerList(std::vector<std::shared_ptr<void>> list);

  // The client library's current user.
  std::shared_ptr<KVUserInfo> currentUserInfo() const;
  void setCurrentUserInfo(std::shared_ptr<KVUserInfo> user);

  // Data sources and delegates (not owned).
  std::shared_ptr<KVIMUserInfoDataSource> userInfoDataSource() const;
  void setUserInfoDataSource(std::weak_ptr<KVIMUserInfoDataSource> source);
  std::shared_ptr<KVIMGroupInfoDataSource> groupInfoDataSource() const;
  void setGroupInfoDataSource(std::weak_ptr<KVIMGroupInfoDataSource> source);
  std::shared_ptr<KVIMGroupUserInfoDataSource> groupUserInfoDataSource() const;
  void setGroupUserInfoDataSource(std::weak_ptr<KVIMGroupUserInfoDataSource> source);
  std::shared_ptr<KVIMReceiveMessageDelegate> receiveMessageDelegate() const;
  void setReceiveMessageDelegate(std::weak_ptr<KVIMReceiveMessageDelegate> delegate);
  std::shared_ptr<KVIMConnectionStatusDelegate> connectionStatusDelegate() const;
  void setConnectionStatusDelegate(std::weak_ptr<KVIMConnectionStatusDelegate> delegate);

  // True: no local notifications (set at each background entry from the
  // quiet hours; false again when the user ends).
  bool disableMessageNotificaiton() const { return disableMessageNotificaiton_.load(); }
  void setDisableMessageNotificaiton(bool disable) { disableMessageNotificaiton_ = disable; }
  // True: no new-message sound. Kept in the user defaults ("kvMessageBeep").
  bool disableMessageAlertSound() const { return disableMessageAlertSound_.load(); }
  void setDisableMessageAlertSound(bool disable);

  // The client library's look-ups the kit uses (notification status, quiet
  // hours, discussions, public-service profiles); none restores the
  // default.
  std::shared_ptr<KVKitClientQueries> clientQueries() const;
  void setClientQueries(std::shared_ptr<KVKitClientQueries> queries);

 private:
  KVIM();

  // Observes the client library's end of its user, and each login it has
  // answered (made with the kit).
  void observeUser();
  // Resets what the kit keeps for the user that ended.
  void endUserState();
  // Sets the quiet-hours switch from an answer to a question asked while
  // `generation` was the user's, unless that user has ended since.
  void setQuietHoursSwitch(uint64_t generation, bool quiet);

  // One more at every end of a user: what was asked for a user is used
  // only while this has not moved on.
  uint64_t userGeneration() const;

  // Whose a message is: the user's term in the client library
  // (KVIMClient::currentUserTerm) and the kit's generation, as the message
  // is routed. It stands until either moves on.
  struct UserMark {
    uint64_t term = 0;
    uint64_t generation = 0;
  };
  UserMark currentMark() const;
  bool stands(const UserMark& mark) const;

  // Receive routing steps (KVIM+Receive.cpp), for the user of `mark` (the
  // one whose message it is): each does nothing once that user's end has
  // begun.
  void routeCallMessage(const std::shared_ptr<KVMessage>& message, const UserMark& mark);
  void soundIfNotified(const std::shared_ptr<KVMessage>& message, const UserMark& mark);
  void notifyIfNotified(const std::shared_ptr<KVMessage>& message, const UserMark& mark);
  void presentWithSenderName(const std::shared_ptr<KVMessage>& message,
                             const std::optional<std::string>& digest,
                             const std::optional<kovo::Json>& userInfo, const UserMark& mark);
  void notificationStep(const std::shared_ptr<KVMessage>& message,
                        const std::optional<std::string>& senderName,
                        const std::optional<std::string>& digest,
                        const std::optional<kovo::Json>& userInfo, const UserMark& mark);
  // Presents the notification on the main thread unless the user of
  // `mark` has ended by then.
  void presentFor(const UserMark& mark, kovo::LocalNotification notification);

  std::atomic<bool> disableMessageNotificaiton_{false};
  std::atomic<bool> disableMessageAlertSound_{false};

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  kovo::Size globalMessagePortraitSize_{46, 46};
  kovo::Color globalNavigationBarTintColor_ = kovo::Color::white();
  double portraitImageViewCornerRadius_ = 4.0;
  kovo::Size globalConversationPortraitSize_{46, 46};
  int64_t globalMessageAvatarStyle_ = 0;
  int64_t globalConversationAvatarStyle_ = 0;
  bool enableMessageAttachUserInfo_ = false;
  std::vector<std::shared_ptr<void>> conversationControllerList_;
  std::weak_ptr<KVIMUserInfoDataSource> userInfoDataSource_;
  std::weak_ptr<KVIMGroupInfoDataSource> groupInfoDataSource_;
  std::weak_ptr<KVIMGroupUserInfoDataSource> groupUserInfoDataSource_;
  std::weak_ptr<KVIMReceiveMessageDelegate> receiveMessageDelegate_;
  std::weak_ptr<KVIMConnectionStatusDelegate> connectionStatusDelegate_;
  std::shared_ptr<KVKitClientQueries> clientQueries_;
  std::vector<kovo::NotificationCenter::Token> observations_;
  uint64_t userGeneration_ = 0;  // one more at every end of a user
};
