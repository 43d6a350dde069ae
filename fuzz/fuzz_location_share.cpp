// The location-sharing state table fed with decoded messages: the input is
// a script of events (the user starts, joins or quits; a start, join, quit
// or location content decoded from the input's bytes arrives from one of a
// few senders in one of a few conversations; an own fix; time passes; a
// send fails or the user signs out), run under virtual time against a
// scripted client library and location source.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KovoIMLib/KVMessage/KVDiscussion.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocation.h"
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocationClient.h"
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocationService.h"
#include "KovoIMLib/Utilities/KVContentCatalog.h"
#include "KovoIMLib/Utilities/KVMessageMapper.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Location.h"
#include "platform/LocationProvider.h"
#include "platform/Paths.h"
#include "platform/ScriptedLocationProvider.h"
#include "platform/VirtualClock.h"

namespace {

// Stands in for the client library: every send is taken; the newest one's
// error can be reported later.
class Library : public KVRealTimeLocationClient {
 public:
  // Returns the id set by setMe or reset under the lock; std::nullopt here is how a script step
  // signs the user out.
  std::optional<std::string> currentUserId() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return me_;
  }
  // Both send paths funnel into record, so either kind of send becomes the one finishLast can
  // complete; the two optional strings are ignored.
  std::shared_ptr<KVMessage> sendMessage(uint64_t type, const std::string& targetId,
                                         std::shared_ptr<KVMessageContent> content,
                                         const std::optional<std::string>&,
                                         const std::optional<std::string>&, SendSuccess success,
                                         SendError error) override {
    return record(type, targetId, std::move(content), std::move(success), std::move(error));
  }
  std::shared_ptr<KVMessage> sendStatusMessage(uint64_t type, const std::string& targetId,
                                               std::shared_ptr<KVMessageContent> content,
                                               SendSuccess success, SendError error) override {
    return record(type, targetId, std::move(content), std::move(success), std::move(error));
  }
  void deleteMessages(const std::vector<int64_t>&) override {}
  // Answers at once on the caller's thread with the members "me", "a" and "b"; the error callback
  // is never called.
  void getDiscussion(const std::string& id, DiscussionSuccess success, DiscussionError) override {
    auto discussion = std::make_shared<KVDiscussion>();
    discussion->discussionId = id;
    discussion->memberIdList = std::vector<std::string>{"me", "a", "b"};
    if (success) success(discussion);
  }

  // Reports the newest send as failed (once), or as sent.
  void finishLast(bool failed) {
    SendSuccess success;
    SendError error;
    int64_t id = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!last_) return;
      id = last_->messageId;
      success = std::move(success_);
      error = std::move(error_);
      last_.reset();
    }
    if (failed && error) error(30003, id);
    if (!failed && success) success(id);
  }
  void setMe(std::optional<std::string> me) {
    std::lock_guard<std::mutex> lock(mutex_);
    me_ = std::move(me);
  }
  // Restores the per-input state but keeps lastId_, so sent message ids keep rising across inputs.
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    last_.reset();
    success_ = nullptr;
    error_ = nullptr;
    me_ = "me";
  }

 private:
  // Ids start at 101 and each send replaces the previous callbacks, so only the newest send can
  // ever be reported back.
  std::shared_ptr<KVMessage> record(uint64_t type, const std::string& targetId,
                                    std::shared_ptr<KVMessageContent> content, SendSuccess success,
                                    SendError error) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto message = std::make_shared<KVMessage>(type, targetId, MessageDirection_SEND, ++lastId_,
                                               std::move(content));
    message->senderUserId = me_;
    last_ = message;
    success_ = std::move(success);
    error_ = std::move(error);
    return message;
  }

  // Mutable so that the const currentUserId can still lock it.
  mutable std::mutex mutex_;
  std::optional<std::string> me_ = "me";
  std::shared_ptr<KVMessage> last_;
  SendSuccess success_;
  SendError error_;
  int64_t lastId_ = 100;
};

struct Conversation {
  uint64_t type;
  const char* target;
};
// Picked by byte modulo four; the private, discussion, group and chatroom entries each give a
// separate share key.
const Conversation kConversations[] = {
    {ConversationType_PRIVATE, "peer"}, {ConversationType_DISCUSSION, "d1"}, {ConversationType_GROUP, "g1"},
    {ConversationType_CHATROOM, "room"}};
// Includes "me", so a received message can look like one of the user's own, and an empty sender
// id.
const char* const kSenders[] = {"me", "a", "b", "c", ""};
// Received uses the picked name both to choose the decoder and as the message's objectName.
const char* const kNames[] = {"KV:RLStart", "KV:RLJoin", "KV:RLQuit", "KV:RL", "KV:RLEnd", "KV:TxtMsg"};

// Indexes by byte modulo the table size; for example byte 7 on kSenders, which has five entries,
// gives index 2, "b".
template <typename T, size_t N>
const T& Pick(const T (&table)[N], uint8_t byte) {
  return table[byte % N];
}

// Created once in LLVMFuzzerInitialize and kept for the whole run.
kovo::VirtualClock* g_clock = nullptr;
std::shared_ptr<Library> g_library = std::make_shared<Library>();
std::shared_ptr<kovo::ScriptedLocationProvider> g_provider;
// Never reset, so every received message has a fresh id even across inputs.
int64_t g_messageId = 0;

KVRealTimeLocationService& Service() { return KVRealTimeLocationService::sharedService(); }

// Reads four bytes in order (conversation, sender, name, body length) and then that many bytes as
// the content's encoded form.
std::shared_ptr<KVMessage> Received(fuzz::Input& input) {
  const Conversation& conversation = Pick(kConversations, input.Byte());
  const std::string sender = Pick(kSenders, input.Byte());
  const std::string name = Pick(kNames, input.Byte());
  const std::string bytes = input.Bytes(input.Byte());
  std::shared_ptr<KVMessageContent> content = KVMessageMapper::sharedMapper().messageContentWithTypeIdentifier(
      name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  auto message = std::make_shared<KVMessage>(conversation.type, std::string(conversation.target),
                                             MessageDirection_RECEIVE, ++g_messageId, content);
  message->senderUserId = sender;
  message->objectName = name;
  message->sentStatus = SentStatus_SENT;
  return message;
}

}  // namespace

// Every catalogued content class is registered with the mapper so that Received can decode any
// name in kNames.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Silence();
  kovo::Paths::setHomeForTesting(fuzz::ScratchFolder("location"));
  g_clock = new kovo::VirtualClock;
  for (const KVContentClass* cls : KVContentCatalog::allContentClasses()) {
    KVMessageMapper::sharedMapper().registerMessageType(*cls, cls->getObjectName());
  }
  g_provider = std::make_shared<kovo::ScriptedLocationProvider>(
      kovo::LocationAuthorizationStatus::kAuthorizedWhenInUse);
  kovo::LocationProvider::setShared(g_provider);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  // The service is reset and handed the reset library before configure, so no share from an
  // earlier input survives.
  KVRealTimeLocationService::resetForTesting();
  g_library->reset();
  Service().setClient(g_library);
  const uint8_t settings = input.Byte();
  // The settings byte splits into fields; for example 0xA6 gives bit 0 clear (first argument
  // true), 0xA6 >> 5 = 5 and (0xA6 >> 1) & 7 = 3.
  Service().configure((settings & 1) == 0, std::vector<int64_t>{1, 2, 3}, settings >> 5,
                      (settings >> 1) & 7, KVRealTimeLocationService::kDistanceFilterMeters);
  g_clock->runUntilIdle();
  // At most 64 events per input, so a long input cannot run forever.
  for (int steps = 0; steps < 64 && !input.Empty(); ++steps) {
    const uint8_t op = input.Byte();
    switch (op % 8) {
      case 0:
      case 1:
      case 2: {
        // The low three bits pick the action and the rest pick the conversation; op 25 gives 25 %
        // 8 = 1 (join) and 25 >> 3 = 3 (the chatroom).
        const Conversation& conversation = Pick(kConversations, op >> 3);
        auto share = Service().getRealTimeLocation(conversation.type, conversation.target);
        if (op % 8 == 0) share->startRealTimeLocation();
        if (op % 8 == 1) share->joinRealTimeLocation();
        if (op % 8 == 2) share->quitRealTimeLocation();
        (void)share->getParticipants();
        (void)share->getStatus();
        break;
      }
      case 3:
      case 4:
        (void)Service().onReceived(Received(input));
        break;
      case 5: {
        // Latitude spans (0 - 128) * 0.7 = -89.6 to 127 * 0.7 = 88.9, and longitude -179.2 to
        // 177.8.
        const double latitude = (static_cast<int>(input.Byte()) - 128) * 0.7;
        const double longitude = (static_cast<int>(input.Byte()) - 128) * 1.4;
        g_provider->deliverLocations({kovo::Location(latitude, longitude)});
        break;
      }
      case 6:
        // Moves virtual time by 0 to 63.75 in quarter steps.
        g_clock->advance(input.Byte() / 4.0);
        break;
      default:
        // For action 7, bit 3 sets the signed-in state (bit 4 signs out) and otherwise bit 4
        // chooses whether the newest send fails.
        if (op & 8) {
          g_library->setMe((op & 16) ? std::nullopt : std::optional<std::string>("me"));
        } else {
          g_library->finishLast((op & 16) != 0);
        }
        break;
    }
    // Drains timers and posted work after every event so the next one meets a settled state.
    g_clock->runUntilIdle();
  }
  // Every remaining share has each participant's location read and is then quit, so quit handling
  // runs even on states the script left open.
  for (const auto& [key, share] : Service().locationShareDictionary()) {
    for (const std::string& user : share->getParticipants()) (void)share->getLocation(user);
    share->quitRealTimeLocation();
  }
  g_clock->runUntilIdle();
  return 0;
}
