#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KovoIMKit/VoIP/KVVoIPCallPackage.h"

// The stand-in package: places no calls and keeps every call made to it as
// a line, newest last, up to `capacity` lines:
//   "appKey <key>"  "register"  "provider"  "token <N chars>" (or
//   "token none")  "user <id>"  "take <object name>"  "call <id>"
// It registers the three call contents (flag 0) and takes exactly the
// messages whose content is one of them; messages it does not take leave
// no line. Safe from any thread.
class RecordingVoIPCallPackage : public KVVoIPCallPackage {
 public:
  explicit RecordingVoIPCallPackage(size_t capacity = 256) : capacity_(capacity) {}

  void setAppKey(const std::string& appKey) override;
  void registerMessageTypes() override;
  void setUserInfoProvider(std::weak_ptr<KVVoIPUserInfoProvider> provider) override;
  void setToken(const std::optional<std::string>& token) override;
  void setCurrentUserId(const std::string& userId) override;
  bool takeMessage(const std::shared_ptr<KVMessage>& message) override;
  void startCall(const std::string& targetUserId) override;

  std::vector<std::string> calls() const;
  // The provider last set, while it lives.
  std::shared_ptr<KVVoIPUserInfoProvider> userInfoProvider() const;

 private:
  void record(std::string line);

  const size_t capacity_;

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::deque<std::string> calls_;
  std::weak_ptr<KVVoIPUserInfoProvider> provider_;
};
