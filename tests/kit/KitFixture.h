/*
 * Supplies the shared fixture for the kit's tests, adding kit wiring on top of the client
 * library's fixture. ScriptedQueries, UserSource and GroupSource answer the kit's look-ups from
 * tables, record each question, and guard their tables with a mutex (GroupSource does not lock).
 * KitDelegate records what the kit tells the application and returns scripted answers. KitTest's
 * SetUp installs the recording notifier, sound player and voice-call package as the shared
 * instances, fixes the zone, installs the kit's resources and queries, and observes the kit's two
 * broadcasts into `dispatched` and `posted`. TearDown drains the main loop and resets the kit
 * before the base fixture ends, then clears the shared instances.
 */
#pragma once

// Fixture of the kit's tests: the client library's fixture (fresh home,
// virtual dispatch clock, log recorder, the loopback server on demand)
// plus the kit's resources installed, the local notifier, sound player and
// voice-call package recording, a fixed time zone (UTC+8), scripted
// look-ups for the kit, and recording data sources and delegates.

#include <map>
#include <set>

#include "KovoIMKit/CustomObjects/KVSystemSoundPlayer.h"
#include "KovoIMKit/KVGroupInfo.h"
#include "KovoIMKit/KVIM.h"
#include "KovoIMKit/KVIMConnectionStatusDelegate.h"
#include "KovoIMKit/KVIMGroupInfoDataSource.h"
#include "KovoIMKit/KVIMGroupUserInfoDataSource.h"
#include "KovoIMKit/KVIMReceiveMessageDelegate.h"
#include "KovoIMKit/KVIMUserInfoDataSource.h"
#include "KovoIMKit/KVKitClientQueries.h"
#include "KovoIMKit/Utility/KVGroupCache.h"
#include "KovoIMKit/Utility/KVKitBundle.h"
#include "KovoIMKit/Utility/KVUserInfoCache.h"
#include "KovoIMKit/VoIP/RecordingVoIPCallPackage.h"
#include "KovoIMLib/KVMessage/KVDiscussion.h"
#include "KovoIMLib/KVMessage/KVPublicServiceProfile.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "platform/RecordingLocalNotifier.h"
#include "platform/RecordingSoundPlayer.h"
#include "platform/TimeZone.h"
#include "tests/imlib/ImlibFixture.h"

namespace kit_test {

using imlib_test::Heard;
using imlib_test::Pump;
using imlib_test::Eventually;

// The kit's look-ups answered from tables, every question recorded.
class ScriptedQueries : public KVKitClientQueries {
 public:
  // One recorded status question, kept exactly as the kit asked it.
  struct StatusQuery {
    uint64_t type;
    std::string targetId;
  };

  // The question is recorded before anything else, so an empty target is counted too, but it then
  // gets no answer and neither callback runs. Held questions move their callbacks into the list
  // under the lock; all others are answered at once on the asking thread.
  void getConversationNotificationStatus(uint64_t type, const std::string& targetId,
                                         StatusSuccess success, ErrorBlock error) override {
    statusQueries.add({type, targetId});
    if (targetId.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (holdStatuses_) {
        heldStatuses_.push_back({targetId, std::move(success), std::move(error)});
        return;
      }
    }
    answerStatus(targetId, success, error);
  }
  // Status questions wait from now on, until answerHeldStatuses() answers
  // them (on the calling thread) as scripted then.
  void holdStatuses() {
    std::lock_guard<std::mutex> lock(mutex_);
    holdStatuses_ = true;
  }
  // The flag is cleared and the list swapped out under the lock, and the answers run after it is
  // released. A callback that asks again therefore finds the flag off and is answered directly,
  // instead of blocking on the non-recursive mutex.
  void answerHeldStatuses() {
    std::vector<HeldStatus> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      holdStatuses_ = false;
      held.swap(heldStatuses_);
    }
    for (HeldStatus& question : held) answerStatus(question.targetId, question.success, question.error);
  }
  // The answer is read when the question is answered, not when it was asked. After failStatus()
  // every answer is error 30002; otherwise a missing target defaults to 1. For example, after
  // setStatus("g", 0), a question on "g" calls success(0) and one on "x" calls success(1). A null
  // callback is skipped.
  void answerStatus(const std::string& targetId, const StatusSuccess& success, const ErrorBlock& error) {
    std::optional<int32_t> answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (statusError_) {
        answer.reset();
      } else {
        auto found = statuses_.find(targetId);
        answer = found == statuses_.end() ? 1 : found->second;
      }
    }
    if (answer) {
      if (success) success(*answer);
    } else if (error) {
      error(30002);
    }
  }
  // Each call is counted before the answer is read, so failed and empty answers count as well;
  // four background entries give a count of 4. The answer is copied under the lock and its
  // callback runs outside it.
  void getNotificationQuietHours(QuietHoursSuccess success, ErrorBlock error) override {
    quietHoursQueries.add(1);
    std::optional<std::pair<std::optional<std::string>, int32_t>> answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answer = quietHours_;
    }
    if (answer) {
      if (success) success(answer->first, answer->second);
    } else if (error) {
      error(30002);
    }
  }
  // An unknown id gets error 30002, a known one success with the shared table entry.
  void getDiscussion(const std::string& id, DiscussionSuccess success, ErrorBlock error) override {
    std::shared_ptr<KVDiscussion> discussion;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = discussions_.find(id);
      if (found != discussions_.end()) discussion = found->second;
    }
    if (discussion) {
      if (success) success(discussion);
    } else if (error) {
      error(30002);
    }
  }
  // Answers synchronously; the type argument is ignored and an unknown id yields nullptr.
  std::shared_ptr<KVPublicServiceProfile> getPublicServiceProfile(uint64_t,
                                                                  const std::string& id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = profiles_.find(id);
    return found == profiles_.end() ? nullptr : found->second;
  }

  // Every conversation notifies (1) unless scripted otherwise.
  void setStatus(const std::string& targetId, int32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_[targetId] = status;
  }
  // No member clears this flag, so once set, every later status answer on this object is an error.
  void failStatus() {
    std::lock_guard<std::mutex> lock(mutex_);
    statusError_ = true;
  }
  // None: the query fails.
  void setQuietHours(std::optional<std::pair<std::optional<std::string>, int32_t>> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    quietHours_ = std::move(answer);
  }
  void addDiscussion(const std::string& id, std::optional<std::string> name) {
    std::lock_guard<std::mutex> lock(mutex_);
    discussions_[id] = std::make_shared<KVDiscussion>(id, std::move(name), "creator", 2,
                                                      std::vector<std::string>{"a", "b"}, 0, 1);
  }
  // The profile is built before the lock is taken; only the map insertion is guarded.
  void addProfile(const std::string& id, std::string name) {
    auto profile = std::make_shared<KVPublicServiceProfile>();
    profile->publicServiceId = id;
    profile->name = std::move(name);
    std::lock_guard<std::mutex> lock(mutex_);
    profiles_[id] = profile;
  }

  Heard<StatusQuery> statusQueries;
  Heard<int> quietHoursQueries;

 private:
  // A question waiting for answerHeldStatuses(), with its callbacks kept by value.
  struct HeldStatus {
    std::string targetId;
    StatusSuccess success;
    ErrorBlock error;
  };
  std::mutex mutex_;
  std::map<std::string, int32_t> statuses_;
  bool statusError_ = false;
  bool holdStatuses_ = false;
  std::vector<HeldStatus> heldStatuses_;
  // An absent outer optional makes the query fail with 30002. The inner start may itself be absent
  // or empty, and the kit receives it unchanged.
  std::optional<std::pair<std::optional<std::string>, int32_t>> quietHours_;
  std::map<std::string, std::shared_ptr<KVDiscussion>> discussions_;
  std::map<std::string, std::shared_ptr<KVPublicServiceProfile>> profiles_;
};

// Users by id, answered at once on the asking thread; unknown ids answer
// none. Every request recorded.
class UserSource : public KVIMUserInfoDataSource, public KVIMGroupUserInfoDataSource {
 public:
  // The request is recorded even when the completion is null, and true is returned in every case.
  // The answer comes synchronously, before this call returns.
  bool getUserInfoWithUserId(const std::string& userId,
                             KVIMUserInfoDataSource::Completion completion) override {
    requests.add(userId);
    if (!completion) return true;
    completion(find(userId));
    return true;
  }
  // Group members share the user table under the key "groupId/userId". So add("g1/u1", "Bob")
  // scripts member u1 of g1, which is separate from a plain "u1" entry.
  bool getUserInfoWithUserId(const std::string& userId, const std::string& groupId,
                             KVIMGroupUserInfoDataSource::Completion completion) override {
    groupRequests.add(groupId + "/" + userId);
    if (completion) completion(find(groupId + "/" + userId));
    return true;
  }

  void add(const std::string& key, std::optional<std::string> name,
           std::optional<std::string> ownId = std::nullopt) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without ownId the user's id is the key itself, so a group entry needs ownId to carry the
    // plain user id. The portrait URL is built from the key.
    users_[key] = std::make_shared<KVUserInfo>(ownId ? ownId : key, std::move(name),
                                               "http://example.invalid/" + key + ".png");
  }

  Heard<std::string> requests;
  Heard<std::string> groupRequests;

 private:
  std::shared_ptr<KVUserInfo> find(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = users_.find(key);
    return found == users_.end() ? nullptr : found->second;
  }

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<KVUserInfo>> users_;
};

class GroupSource : public KVIMGroupInfoDataSource {
 public:
  // The stored group is copied before it is handed out, so completions cannot change the table. An
  // unknown id completes with nullptr.
  bool getGroupInfoWithGroupId(const std::string& groupId, Completion completion) override {
    std::shared_ptr<KVGroupInfo> group;
    auto found = groups.find(groupId);
    if (found != groups.end()) group = std::make_shared<KVGroupInfo>(found->second);
    if (completion) completion(group);
    return true;
  }
  std::map<std::string, KVGroupInfo> groups;  // set before messages arrive
};

// The application's kit delegate: records what it is told and answers as
// scripted.
class KitDelegate : public KVIMReceiveMessageDelegate, public KVIMConnectionStatusDelegate {
 public:
  struct Custom {
    std::shared_ptr<KVMessage> message;
    std::optional<std::string> senderName;
  };
  void onKVIMReceiveMessage(const std::shared_ptr<KVMessage>& message, int32_t left) override {
    received.add({message, left});
  }
  // The returned flags are atomic, so a test can change them while the kit calls in from a work
  // thread.
  bool onKVIMCustomLocalNotification(const std::shared_ptr<KVMessage>& message,
                                     const std::optional<std::string>& senderName) override {
    customNotifications.add({message, senderName});
    return presentsOwnNotification.load();
  }
  bool onKVIMCustomAlertSound(const std::shared_ptr<KVMessage>& message) override {
    customSounds.add(message);
    return playsOwnSound.load();
  }
  void onKVIMConnectionStatusChanged(KVConnectionStatus status) override { statuses.add(status); }

  Heard<std::pair<std::shared_ptr<KVMessage>, int32_t>> received;
  Heard<Custom> customNotifications;
  Heard<std::shared_ptr<KVMessage>> customSounds;
  Heard<int64_t> statuses;
  std::atomic<bool> presentsOwnNotification{false};
  std::atomic<bool> playsOwnSound{false};
};

// 2023-11-14 22:13:20 UTC, the virtual clock's start: 06:13:20 on
// 2023-11-15 in the fixture's zone.
constexpr double kNow = 1.7e9;
// In seconds, for UTC+8. Traced through: 1.7e9 is 22:13:20 UTC, and 22:13:20 plus 8 hours gives
// 06:13:20 local the next day.
constexpr int kZoneOffset = 8 * 3600;

class KitTest : public imlib_test::ImlibTest {
 protected:
  // If installing the bundle fails, the ASSERT returns from SetUp and the later steps are skipped.
  // The two observers copy each dispatched message with its userInfo, and each posted status, into
  // recorders that the tests read.
  void SetUp() override {
    ImlibTest::SetUp();
    kovo::TimeZone::setDefaultTimeZone(kovo::TimeZone::fixed("Asia/Shanghai", kZoneOffset));
    kovo::LocalNotifier::setShared(notifier_);
    kovo::SoundPlayer::setShared(sounds_);
    KVVoIPCallPackage::setShared(voip_);
    ASSERT_TRUE(KVKitBundle::install());
    KVSystemSoundPlayer::defaultPlayer().resetForTesting();
    kit().setClientQueries(queries_);
    dispatchObservation_ = kovo::NotificationCenter::defaultCenter().addObserver(
        kKVKitDispatchMessageNotification, nullptr, [this](const kovo::Notification& n) {
          dispatched.add({std::static_pointer_cast<KVMessage>(n.object), n.userInfo});
        });
    statusObservation_ = kovo::NotificationCenter::defaultCenter().addObserver(
        kKVKitDispatchConnectionStatusChangedNotification, nullptr,
        [this](const kovo::Notification& n) {
          // The broadcast's object is taken to be a shared int32 status and is dereferenced
          // directly.
          posted.add(*std::static_pointer_cast<int32_t>(n.object));
        });
  }

  // The main loop is drained first, so work still queued runs while the recording fakes are
  // installed. The caches and kit state are then reset before the base fixture tears down. The
  // shared fakes and the zone are cleared last, in reverse of SetUp.
  void TearDown() override {
    kovo::RunLoop::main().runUntilIdle();
    KVUserInfoCache::sharedCache().clearCache();
    KVGroupCache::shareInstace().clearCache();
    KVSystemSoundPlayer::defaultPlayer().resetForTesting();
    KVIM::resetForTesting();
    ImlibTest::TearDown();
    KVVoIPCallPackage::setShared(nullptr);
    kovo::SoundPlayer::setShared(nullptr);
    kovo::LocalNotifier::setShared(nullptr);
    kovo::TimeZone::setDefaultTimeZone(std::nullopt);
  }

  // Every call returns the same shared kit, so its settings carry over within a test until
  // KVIM::resetForTesting().
  static KVIM& kit() { return KVIM::sharedKVIM(); }

  // The client library in the foreground (started without the core), or
  // moved to the background.
  void Foreground() { KVIMClient::sharedKVIMClient().init(std::nullopt); }
  // After the background move, the test asserts that the library reports running mode 0.
  void Background() {
    Foreground();
    kovo::Application::shared().didEnterBackground();
    ASSERT_EQ(KVIMClient::sharedKVIMClient().sdkRunningMode(), 0u);
  }

  // A received message of the conversation, sent by `sender`.
  static std::shared_ptr<KVMessage> Message(uint64_t type, const std::string& targetId,
                                            std::shared_ptr<KVMessageContent> content,
                                            const std::string& sender = "sender-1") {
    auto message = std::make_shared<KVMessage>(type, targetId, MessageDirection_RECEIVE, 7,
                                               std::move(content));
    message->senderUserId = sender;
    return message;
  }
  static std::shared_ptr<KVMessage> Text(uint64_t type, const std::string& targetId,
                                         const std::string& text = "hello") {
    return Message(type, targetId, KVTextMessage::messageWithContent(text));
  }

  // Routes the messages on a work thread as the transport does, counting
  // down what is left, then runs the main loop.
  void Deliver(const std::vector<std::shared_ptr<KVMessage>>& messages) {
    // The lambda captures by reference, which is sound because the thread is joined before
    // `messages` can go. `left` counts down, so with three messages the kit sees 2, 1 and then 0.
    // Joining before runUntilIdle ensures everything the work thread posted is already queued.
    std::thread work([&] {
      int32_t left = static_cast<int32_t>(messages.size());
      for (const auto& message : messages) kit().onReceived(message, --left, nullptr);
    });
    work.join();
    kovo::RunLoop::main().runUntilIdle();
  }
  void Deliver(const std::shared_ptr<KVMessage>& message) { Deliver(std::vector{message}); }

  // What `notifier` (the fixture's by default) presented, in order.
  std::vector<std::string> Bodies(const kovo::RecordingLocalNotifier* notifier = nullptr) const {
    std::vector<std::string> bodies;
    // A null argument selects the fixture's own notifier.
    for (const auto& record : (notifier != nullptr ? notifier : notifier_.get())->presented()) {
      bodies.push_back(record.notification.alertBody);
    }
    return bodies;
  }
  size_t Plays() const {
    size_t plays = 0;
    // rfind at position 0 tests for a prefix, so only lines beginning "play " are counted.
    for (const std::string& line : sounds_->calls()) plays += line.rfind("play ", 0) == 0;
    return plays;
  }

  struct Dispatch {
    std::shared_ptr<KVMessage> message;
    kovo::Json userInfo;
  };

 public:  // the parameter tables of the tests script these

  std::shared_ptr<kovo::RecordingLocalNotifier> notifier_ =
      std::make_shared<kovo::RecordingLocalNotifier>();
  std::shared_ptr<kovo::RecordingSoundPlayer> sounds_ = std::make_shared<kovo::RecordingSoundPlayer>();
  std::shared_ptr<RecordingVoIPCallPackage> voip_ = std::make_shared<RecordingVoIPCallPackage>();
  std::shared_ptr<ScriptedQueries> queries_ = std::make_shared<ScriptedQueries>();
  std::shared_ptr<UserSource> users_ = std::make_shared<UserSource>();
  std::shared_ptr<GroupSource> groups_ = std::make_shared<GroupSource>();
  std::shared_ptr<KitDelegate> delegate_ = std::make_shared<KitDelegate>();
  // Filled by the SetUp observer, one entry per dispatch broadcast, in order.
  Heard<Dispatch> dispatched;
  Heard<int32_t> posted;

 private:
  // These tokens hold the two observations made in SetUp for the fixture's lifetime.
  kovo::NotificationCenter::Token dispatchObservation_;
  kovo::NotificationCenter::Token statusObservation_;
};

}  // namespace kit_test
