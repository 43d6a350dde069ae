#pragma once

// Pieces of the location-sharing tests: an observer that records what it
// is told, a scripted stand-in for the client library, and a fixture that
// wires the service to the facade's receive listener under virtual time
// with a scripted location source.

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KovoIMLib/KVMessage/KVDiscussion.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationStatusMessage.h"
#include "KovoIMLib/KVReceiveMessageListener.h"
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocation.h"
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocationClient.h"
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocationObserver.h"
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocationService.h"
#include "core/store/Records.h"
#include "KovoIMLib/StateMachine/KVState.h"
#include "KovoIMLib/StateMachine/KVStateMachine.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/LocationProvider.h"
#include "platform/ScriptedLocationProvider.h"
#include "tests/imlib/ImlibFixture.h"

namespace imlib_test {

inline std::string Where(const kovo::Location& location) {
  char text[64];
  std::snprintf(text, sizeof text, "%g,%g", location.coordinate.latitude,
                location.coordinate.longitude);
  return text;
}

// Records every report as one line ("status 2", "join bob", "location bob
// 3,4", "quit me", "failed <text>", "startFailed 7") with the virtual time
// it came at, and whether each came on the sharing queue.
class ObserverRecorder : public KVRealTimeLocationObserver {
 public:
  explicit ObserverRecorder(const kovo::VirtualClock* clock = nullptr) : clock_(clock) {}

  void onRealTimeLocationStatusChange(KVRealTimeLocationStatus status) override {
    add("status " + std::to_string(status));
  }
  void onReceiveLocation(const kovo::Location& location, const std::string& userId) override {
    add("location " + userId + " " + Where(location));
  }
  void onParticipantsJoin(const std::string& userId) override { add("join " + userId); }
  void onParticipantsQuit(const std::string& userId) override { add("quit " + userId); }
  void onUpdateLocationFailed(const std::string& description) override {
    add("failed " + description);
  }
  void onStartRealTimeLocationFailed(int64_t messageId) override {
    add("startFailed " + std::to_string(messageId));
  }

  // The lines so far, forgetting them.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    for (auto& [at, line] : heard_) lines.push_back(std::move(line));
    heard_.clear();
    return lines;
  }
  // The same with the virtual time of each ("0.5 status 2").
  std::vector<std::string> takeTimed() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    for (auto& [at, line] : heard_) {
      char time[32];
      std::snprintf(time, sizeof time, "%g ", at);
      lines.push_back(time + line);
    }
    heard_.clear();
    return lines;
  }
  int offQueue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return offQueue_;
  }

 protected:
  void add(std::string line) {
    const bool onQueue =
        kovo::DispatchQueue::current().label() == "kv_location_share_statemachine_queue";
    const double at = clock_ ? clock_->now() : 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!onQueue) ++offQueue_;
    heard_.emplace_back(at, std::move(line));
  }

 private:
  const kovo::VirtualClock* const clock_;
  mutable std::mutex mutex_;
  std::vector<std::pair<double, std::string>> heard_;
  int offQueue_ = 0;
};

// Stands in for the client library: records every send ("KV:RLStart push
// 你收到一条位置共享消息", "KV:RL 1,2 status", ...), keeps the callbacks so a
// test can fail a send, and answers discussion lookups as told.
class ScriptedLibrary : public KVRealTimeLocationClient {
 public:
  struct Send {
    std::string line;
    std::shared_ptr<KVMessage> message;
    SendSuccess success;
    SendError error;
  };

  std::optional<std::string> currentUserId() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return me_;
  }
  void setMe(std::optional<std::string> me) {
    std::lock_guard<std::mutex> lock(mutex_);
    me_ = std::move(me);
  }
  // Refused sends answer none and call nothing back.
  void setRefuseSends(bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_ = refuse;
  }

  std::shared_ptr<KVMessage> sendMessage(uint64_t type, const std::string& targetId,
                                         std::shared_ptr<KVMessageContent> content,
                                         const std::optional<std::string>& pushContent,
                                         const std::optional<std::string>&, SendSuccess success,
                                         SendError error) override {
    return record(type, targetId, std::move(content),
                  pushContent ? " push " + *pushContent : std::string(), std::move(success),
                  std::move(error));
  }
  std::shared_ptr<KVMessage> sendStatusMessage(uint64_t type, const std::string& targetId,
                                               std::shared_ptr<KVMessageContent> content,
                                               SendSuccess success, SendError error) override {
    return record(type, targetId, std::move(content), " status", std::move(success),
                  std::move(error));
  }
  void deleteMessages(const std::vector<int64_t>& ids) override {
    std::lock_guard<std::mutex> lock(mutex_);
    deleted_.insert(deleted_.end(), ids.begin(), ids.end());
  }
  void getDiscussion(const std::string& id, DiscussionSuccess success,
                     DiscussionError error) override {
    std::optional<size_t> members;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (id.empty()) return;
      members = discussionMembers_;
    }
    if (!members) {
      if (error) error(30003);
      return;
    }
    std::vector<std::string> list;
    for (size_t i = 0; i < *members; ++i) list.push_back("m" + std::to_string(i));
    auto discussion = std::make_shared<KVDiscussion>();
    discussion->discussionId = id;
    discussion->memberIdList = list;
    if (success) success(discussion);
  }
  // None: the lookup fails.
  void setDiscussionMembers(std::optional<size_t> members) {
    std::lock_guard<std::mutex> lock(mutex_);
    discussionMembers_ = members;
  }

  // The send lines so far, forgetting them (the sends stay for fail()).
  std::vector<std::string> takeSends() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    for (size_t i = taken_; i < sends_.size(); ++i) lines.push_back(sends_[i].line);
    taken_ = sends_.size();
    return lines;
  }
  std::vector<int64_t> takeDeleted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(deleted_, {});
  }
  // Reports the failure of the last send whose line starts with `prefix`.
  void fail(const std::string& prefix, KVErrorCode code) {
    Send send;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = sends_.rbegin(); it != sends_.rend(); ++it) {
        if (it->line.rfind(prefix, 0) == 0) {
          send = *it;
          break;
        }
      }
    }
    if (send.error) send.error(code, send.message->messageId);
  }

 private:
  std::shared_ptr<KVMessage> record(uint64_t type, const std::string& targetId,
                                    std::shared_ptr<KVMessageContent> content,
                                    const std::string& suffix, SendSuccess success,
                                    SendError error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refuse_) return nullptr;
    const std::string name = content->contentClass().getObjectName();
    std::string line = name;
    if (auto status = std::dynamic_pointer_cast<KVRealTimeLocationStatusMessage>(content)) {
      line += " " + (status->location ? Where(*status->location) : std::string("none"));
    }
    line += suffix;
    // Contents the store keeps get a row id, as the library's send does.
    const int64_t id = (content->contentClass().persistentFlag() & 1) ? ++lastId_ : 0;
    auto message = std::make_shared<KVMessage>(type, targetId, MessageDirection_SEND, id, content);
    message->senderUserId = me_;
    message->sentStatus = SentStatus_SENDING;
    sends_.push_back({line, message, std::move(success), std::move(error)});
    return message;
  }

  mutable std::mutex mutex_;
  std::optional<std::string> me_ = "me";
  bool refuse_ = false;
  std::vector<Send> sends_;
  size_t taken_ = 0;
  std::vector<int64_t> deleted_;
  int64_t lastId_ = 100;
  std::optional<size_t> discussionMembers_;
};

// The service wired to the facade's receive listener (no core), the
// scripted library in place of the real one, a scripted location source
// that grants access, and the receive recorder as delegate.
class LocationShareTest : public ImlibTest {
 protected:
  void SetUp() override {
    ImlibTest::SetUp();
    kovo::LocationProvider::setShared(provider_);
    client_ = &StartClient(std::nullopt);
    service().setClient(library_);
    service().initWithReceiveMessageListener(&client_->kvListener());
  }
  void TearDown() override {
    ImlibTest::TearDown();
    kovo::LocationProvider::setShared(nullptr);
  }

  static KVRealTimeLocationService& service() { return KVRealTimeLocationService::sharedService(); }

  // Sharing on for types 1 to 3, five members at most, a refresh every
  // `refresh` seconds.
  void Configure(double refresh = 5) {
    service().configure(true, std::vector<int64_t>{1, 2, 3}, 5, refresh,
                        KVRealTimeLocationService::kDistanceFilterMeters);
  }

  // The share of the private conversation "peer" with the recorder as its
  // observer, settled at idle.
  std::shared_ptr<KVRealTimeLocation> Share(const std::string& target = "peer") {
    auto share = service().getRealTimeLocation(ConversationType_PRIVATE, target);
    share->addRealTimeLocationObserver(observer_);
    Settle(1);
    return share;
  }

  // A message of the conversation reaching the receive path as the core
  // hands it over.
  void Receive(const char* objectName, const std::string& sender, const std::string& json = "{}",
               int64_t messageId = 0, const std::string& target = "peer",
               int32_t type = ConversationType_PRIVATE) {
    KovoCloud::CMessageRecord record;
    record.targetId.SetText(target.c_str());
    record.senderUserId.SetText(sender.c_str());
    record.objectName.SetText(objectName);
    record.content.SetText(json.c_str());
    record.categoryId = type;
    record.messageId = messageId;
    record.direction = true;
    record.sentStatus = SentStatus_SENT;
    client_->kvListener().OnReceived(&record, 0);
  }
  void ReceiveLocation(const std::string& sender, double latitude, double longitude) {
    Receive("KV:RL", sender,
            "{\"latitude\":" + std::to_string(latitude) + ",\"longitude\":" +
                std::to_string(longitude) + "}");
  }

  // An own fix from the location source; false when nobody tracks.
  bool Fix(double latitude, double longitude) {
    const bool delivered = provider_->deliverLocations(
        {kovo::Location({latitude, longitude}, 0, 5, 5, kovo::Clock::nowSeconds())});
    Settle();
    return delivered;
  }

  // Moves virtual time on, running everything that falls due.
  void Settle(double seconds = 0) {
    if (seconds > 0) {
      clock_.advance(seconds);
    } else {
      clock_.runUntilIdle();
    }
  }

  // The object names (and sent statuses) the receive delegate got.
  std::vector<std::string> TakeDelivered() {
    std::vector<std::string> lines;
    for (const Delivery& d : receiver_->heard.values()) {
      lines.push_back(d.message->objectName.value_or("(none)") + " " +
                      std::to_string(d.message->sentStatus));
    }
    receiver_->heard.clear();
    return lines;
  }

  std::string StateName(const std::shared_ptr<KVRealTimeLocation>& share) const {
    return share->stateMachine()->currentState()->name();
  }

  KVIMClient* client_ = nullptr;
  std::shared_ptr<kovo::ScriptedLocationProvider> provider_ =
      std::make_shared<kovo::ScriptedLocationProvider>(
          kovo::LocationAuthorizationStatus::kAuthorizedWhenInUse);
  std::shared_ptr<ScriptedLibrary> library_ = std::make_shared<ScriptedLibrary>();
  std::shared_ptr<ObserverRecorder> observer_ = std::make_shared<ObserverRecorder>(&clock_);
};

}  // namespace imlib_test
