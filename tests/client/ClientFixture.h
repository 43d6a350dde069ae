#pragma once

// Fixture of the client-core tests: a real client over a real SQLite store
// in a temporary home, with the transport replaced by a recorder that the
// test answers by hand (OnData, then Error), as the channel would.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/client/CSMsgSchema.h"
#include "core/client/ClientTransport.h"
#include "core/client/KCloudClient.h"
#include "core/client/Listeners.h"
#include "core/client/ProtoEnv.h"
#include "core/store/CMessageDatabase.h"
#include "core/store/Records.h"
#include "tests/support/BodyBuilder.h"
#include "tests/support/TempBase.h"

namespace KovoCloud::testing {

using KovoTest::FastTempBase;

// One request the core handed to the transport.
struct SentRequest {
  bool publish = false;
  std::string name;  // topic or method
  std::string targetId;
  int32_t qos = 0;
  bool flag = false;
  std::string body;
  ICallback* callback = nullptr;
  CWork* channel = nullptr;
  std::thread::id thread;  // that sent it
};

class FakeTransport : public TransportPort {
 public:
  CWork* CreateAChannel(const char* appName, const char* localPath, const char* deviceId,
                        const char* appKey, const char* token, ICallback* callback) override {
    CWork* made;
    std::function<void(ICallback*)> answer;
    std::function<void(const std::string&)> wait;
    const std::string login = token != nullptr ? token : "";
    {
      std::lock_guard<std::mutex> lock(mutex);
      channelArgs = {appName, localPath, deviceId, appKey, login};
      connectCallback = callback;
      ++channelsMade;
      const auto own = channelOf.find(login);
      made = own != channelOf.end() ? own->second : channel;
      answer = std::exchange(answerInside, nullptr);
      wait = whileCreating;
    }
    // As the transport does when it gives a fresh channel again.
    if (answer) answer(callback);
    if (wait) wait(login);
    std::lock_guard<std::mutex> lock(mutex);
    kept = made;
    return made;
  }
  void DestroyChannel(int32_t code) override {
    std::lock_guard<std::mutex> lock(mutex);
    destroyedWith.push_back(code);
  }
  void SendPublish(CWork* ch, const char* topic, const char* targetId, int32_t qos, bool flag,
                   const unsigned char* payload, uint64_t length, ICallback* cb) override {
    Record(true, ch, topic, targetId, qos, flag, payload, length, cb);
  }
  void SendQuery(CWork* ch, const char* method, const char* targetId, int32_t qos, bool flag,
                 const unsigned char* payload, uint64_t length, ICallback* cb) override {
    Record(false, ch, method, targetId, qos, flag, payload, length, cb);
  }
  void NotifyEnvironmentChange(CWork*, int32_t code, const char*, int32_t,
                               ICallback* cb) override {
    std::lock_guard<std::mutex> lock(mutex);
    environmentCodes.push_back(code);
    environmentCallbacks.push_back(cb);
  }
  void SetDevInfo(const char*, const char*, const char*, const char*, const char*) override {}
  // The channel a thread reports for: none, unless the test says so
  // (answeringChannel, per thread).
  CWork* ChannelOfThisThread() override { return answeringChannel; }
  static inline thread_local CWork* answeringChannel = nullptr;

  // Requests not yet answered, oldest first.
  std::vector<SentRequest> Pending() {
    std::lock_guard<std::mutex> lock(mutex);
    return pending;
  }
  size_t PendingCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return pending.size();
  }
  // Takes the oldest request named `name` out of the pending list.
  SentRequest Take(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (it->name == name) {
        SentRequest request = *it;
        pending.erase(it);
        return request;
      }
    }
    ADD_FAILURE() << "no pending request " << name;
    return {};
  }
  bool Has(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& r : pending) {
      if (r.name == name) return true;
    }
    return false;
  }
  // Answers a request as the channel would; the callback may delete itself.
  static void Answer(const SentRequest& request, int32_t code, const char* text,
                     const std::string& payload = {}) {
    ASSERT_NE(request.callback, nullptr);
    if (!payload.empty()) {
      request.callback->OnData(reinterpret_cast<const unsigned char*>(payload.data()),
                               payload.size());
    }
    request.callback->Error(code, text);
  }
  // Fails every pending request with 30003, so no command outlives a test.
  void TimeOutAll() {
    for (;;) {
      SentRequest request;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (pending.empty()) return;
        request = pending.front();
        pending.erase(pending.begin());
      }
      request.callback->Error(30003, "response timeout");
    }
  }

  std::mutex mutex;
  CWork* channel = reinterpret_cast<CWork*>(&channelStorage);
  std::vector<std::string> channelArgs;
  ICallback* connectCallback = nullptr;
  int channelsMade = 0;
  std::vector<int32_t> destroyedWith;
  std::vector<int32_t> environmentCodes;
  std::vector<ICallback*> environmentCallbacks;
  std::vector<SentRequest> pending;
  // When set, every request is refused at once, inside the send call.
  int32_t refuseWith = 0;
  // When set, the next CreateAChannel answers through it before returning.
  std::function<void(ICallback*)> answerInside;
  // The channel a CreateAChannel with that token makes (else `channel`).
  std::map<std::string, CWork*> channelOf;
  // Called with the token before CreateAChannel returns, as the transport
  // waits while it replaces a signed-in channel.
  std::function<void(const std::string& token)> whileCreating;
  // Called with each request before it is recorded, on the sending thread.
  std::function<void(const SentRequest&)> whileSending;
  // What the CreateAChannel that returned last made: the channel the
  // transport keeps.
  CWork* kept = nullptr;

 private:
  void Record(bool publish, CWork* ch, const char* name, const char* targetId, int32_t qos,
              bool flag, const unsigned char* payload, uint64_t length, ICallback* cb) {
    SentRequest request;
    request.publish = publish;
    request.channel = ch;
    request.name = name != nullptr ? name : "";
    request.targetId = targetId != nullptr ? targetId : "";
    request.qos = qos;
    request.flag = flag;
    request.body.assign(reinterpret_cast<const char*>(payload), length);
    request.callback = cb;
    request.thread = std::this_thread::get_id();
    if (whileSending) whileSending(request);
    if (refuseWith != 0) {
      cb->Error(refuseWith, "net unavailable.");
      return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    pending.push_back(request);
  }
  char channelStorage = 0;
};

// Records what the listeners hear; copies every record.
struct Received {
  std::string targetId, senderUserId, objectName, content, pushContent, pushData;
  int32_t categoryId = 0;
  int64_t messageId = 0;
  bool direction = false;
  int32_t readStatus = 0, sentStatus = 0;
  int64_t sentTime = 0, receivedTime = 0;
  int32_t left = 0;
};

inline std::string TextOf(const CDataBuffer& buffer) {
  return buffer.data != nullptr ? std::string(buffer.data, buffer.length) : std::string();
}

class RecordingListeners : public MessageListener,
                           public ConnectAckListener,
                           public ExceptionListener,
                           public PublishAckListener,
                           public EnvironmentChangeNotifyListener {
 public:
  void OnReceived(const CMessageRecord* m, int32_t left) override {
    Received r;
    r.targetId = TextOf(m->targetId);
    r.senderUserId = TextOf(m->senderUserId);
    r.objectName = TextOf(m->objectName);
    r.content = TextOf(m->content);
    r.pushContent = TextOf(m->pushContent);
    r.pushData = TextOf(m->pushData);
    r.categoryId = m->categoryId;
    r.messageId = m->messageId;
    r.direction = m->direction;
    r.readStatus = m->readStatus;
    r.sentStatus = m->sentStatus;
    r.sentTime = m->sentTime;
    r.receivedTime = m->receivedTime;
    r.left = left;
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(r);
    changed.notify_all();
  }
  void OnConnectAck(int32_t status, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex);
    connectAcks.emplace_back(status, text != nullptr ? text : "<null>");
    changed.notify_all();
  }
  void OnConnectException(int32_t code, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex);
    exceptions.emplace_back(code, text != nullptr ? text : "<null>");
    changed.notify_all();
  }
  void OnAck(int32_t status) override {
    std::lock_guard<std::mutex> lock(mutex);
    acks.push_back(status);
    changed.notify_all();
  }
  void OnComplete(int32_t code, const char* data) override {
    std::lock_guard<std::mutex> lock(mutex);
    completions.emplace_back(code, data == nullptr);
    changed.notify_all();
  }

  // Waits (bounded) until `done` holds; it runs under the lock.
  bool WaitFor(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, done);
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Received> messages;
  std::vector<std::pair<int32_t, std::string>> connectAcks;
  std::vector<std::pair<int32_t, std::string>> exceptions;
  std::vector<int32_t> acks;
  std::vector<std::pair<int32_t, bool>> completions;
};

using KovoTest::BodyBuilder;

// A temporary home (documents and cache folders) removed after the test,
// under `base` (a folder that exists).
class TempHome {
 public:
  explicit TempHome(const std::string& base = FastTempBase()) {
    std::string pattern = base + "/kovo-client-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    root_ = made != nullptr ? made : "";
    std::filesystem::create_directories(root_ + "/Documents");
    std::filesystem::create_directories(root_ + "/Caches");
  }
  ~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::string documents() const { return root_ + "/Documents"; }
  std::string caches() const { return root_ + "/Caches"; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// A client started in `home` (app key "appkey", app "app", device "device1")
// that reports to `heard`, with "KV:TxtMsg" stored and counted; null when
// Init refused.
inline std::unique_ptr<KCloudClient> StartClient(const TempHome& home, RecordingListeners& heard) {
  auto client = std::make_unique<KCloudClient>();
  if (!client->Init("appkey", "app", "device1", home.caches().c_str(),
                    home.documents().c_str())) {
    return nullptr;
  }
  client->SetMessageListener(&heard);
  client->SetExceptionListener(&heard);
  client->RegisterMessageType("KV:TxtMsg", 3);
  return client;
}

}  // namespace KovoCloud::testing
