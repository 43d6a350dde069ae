/*
 * Records each call on the package as one line under the mutex, keeping only the newest capacity_
 * lines. It takes a message only when its content's exact type is one of the three call contents.
 * It places no calls: startCall and takeMessage only leave lines.
 */
#include "KovoIMKit/VoIP/RecordingVoIPCallPackage.h"

#include <typeinfo>

#include "KovoIMKit/VoIP/KVVoIPCallMessages.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVMessage.h"

void RecordingVoIPCallPackage::setAppKey(const std::string& appKey) { record("appKey " + appKey); }

void RecordingVoIPCallPackage::registerMessageTypes() {
  // The line is recorded before the three call contents are registered with the shared client.
  record("register");
  KVIMClient& client = KVIMClient::sharedKVIMClient();
  client.registerMessageType<KVVoIPCallMessage>();
  client.registerMessageType<KVVoIPAcceptMessage>();
  client.registerMessageType<KVVoIPFinishMessage>();
}

void RecordingVoIPCallPackage::setUserInfoProvider(std::weak_ptr<KVVoIPUserInfoProvider> provider) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept weakly, so the package never keeps the provider alive.
    provider_ = std::move(provider);
  }
  record("provider");
}

void RecordingVoIPCallPackage::setToken(const std::optional<std::string>& token) {
  // The token is a secret: only its length is kept.
  record(token ? "token <" + std::to_string(token->size()) + " chars>" : "token none");
}

void RecordingVoIPCallPackage::setCurrentUserId(const std::string& userId) { record("user " + userId); }

bool RecordingVoIPCallPackage::takeMessage(const std::shared_ptr<KVMessage>& message) {
  if (!message || !message->content) return false;
  const KVMessageContent& content = *message->content;
  // Exact typeid match: a subclass of a call content is not taken and leaves no line.
  const std::type_info& type = typeid(content);
  if (type != typeid(KVVoIPCallMessage) && type != typeid(KVVoIPAcceptMessage) &&
      type != typeid(KVVoIPFinishMessage)) {
    return false;
  }
  record("take " + content.contentClass().getObjectName());
  return true;
}

void RecordingVoIPCallPackage::startCall(const std::string& targetUserId) {
  record("call " + targetUserId);
}

std::vector<std::string> RecordingVoIPCallPackage::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copies the lines into a vector under the lock, oldest first.
  return {calls_.begin(), calls_.end()};
}

std::shared_ptr<KVVoIPUserInfoProvider> RecordingVoIPCallPackage::userInfoProvider() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return provider_.lock();
}

void RecordingVoIPCallPackage::record(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The oldest lines are dropped once there are more than capacity_; with a capacity of 0 nothing
  // stays.
  calls_.push_back(std::move(line));
  while (calls_.size() > capacity_) calls_.pop_front();
}
