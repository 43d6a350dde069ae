#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

class KVMessage;
class KVUserInfo;

// Answers the voice-call package's questions about the people on a call
// screen (name, portrait).
class KVVoIPUserInfoProvider {
 public:
  // Called with the user; the provider may never call it when it knows
  // nobody by that id.
  using Completion = std::function<void(const std::shared_ptr<KVUserInfo>& user)>;

  virtual ~KVVoIPUserInfoProvider() = default;
  virtual void getVoIPUserInfoWithUserId(const std::string& userId, Completion completion) = 0;
};

// The voice-call package as the kit uses it: the kit hands it the app key,
// the connect token and the signed-in user, lets it register its call
// contents with the client library, answers its user look-ups, and offers
// it every received message. What the package does with a call is its own
// affair. Every member is safe from any thread.
class KVVoIPCallPackage {
 public:
  virtual ~KVVoIPCallPackage() = default;

  // The process's package: a RecordingVoIPCallPackage until another is
  // installed; null returns to a fresh default.
  static std::shared_ptr<KVVoIPCallPackage> shared();
  static void setShared(std::shared_ptr<KVVoIPCallPackage> package);

  virtual void setAppKey(const std::string& appKey) = 0;
  // Registers the package's call contents through the client library.
  virtual void registerMessageTypes() = 0;
  // The provider of user details (not owned).
  virtual void setUserInfoProvider(std::weak_ptr<KVVoIPUserInfoProvider> provider) = 0;
  virtual void setToken(const std::optional<std::string>& token) = 0;
  virtual void setCurrentUserId(const std::string& userId) = 0;

  // The message filter: true when the message is one of the package's call
  // messages and the package took it.
  virtual bool takeMessage(const std::shared_ptr<KVMessage>& message) = 0;

  // Starts an outgoing call to the user.
  virtual void startCall(const std::string& targetUserId) = 0;
};
