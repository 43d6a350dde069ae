#pragma once

// The one-shot adapters of the server-side settings and services. Each
// holds copies of its callbacks, runs on the thread the core answers on
// (the channel's work thread, or the caller's for an at-once refusal), and
// ends with its single result.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KovoIMLib/KVConnectionStatus.h"
#include "KovoIMLib/KVListenerAdapter.h"
#include "core/client/Listeners.h"

class KVMessage;
class KVUserData;

// A conversation's notification status: the core's 100 (push blocked)
// becomes 0 (do not disturb), its 0 becomes 1 (notify).
class KVStatusAckListener : public KVOneShotListener<KovoCloud::BizAckListener> {
 public:
  using Success = std::function<void(int32_t status)>;
  using Error = std::function<void(KVErrorCode code)>;
  KVStatusAckListener(Success success, Error error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnAck(int32_t status, int32_t value) override;

 private:
  const Success success_;
  const Error error_;
};

// Whether a user is on the blacklist: the value as the core answers it
// (101 listed, 0 not).
class KVBlackListStatusListener : public KVOneShotListener<KovoCloud::BizAckListener> {
 public:
  using Success = std::function<void(int32_t bizStatus)>;
  using Error = std::function<void(KVErrorCode code)>;
  KVBlackListStatusListener(Success success, Error error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnAck(int32_t status, int32_t value) override;

 private:
  const Success success_;
  const Error error_;
};

// The blacklist's user ids; none for an empty blacklist.
class KVBlacklistInfoListener : public KVOneShotListener<KovoCloud::BlacklistInfoListener> {
 public:
  using Success = std::function<void(const std::optional<std::vector<std::string>>& userIds)>;
  using Error = std::function<void(KVErrorCode code)>;
  KVBlacklistInfoListener(Success success, Error error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnSuccess(const char* userIds) override;
  void OnError(int32_t code) override;

 private:
  const Success success_;
  const Error error_;
};

// The quiet hours: start time ("HH:mm:ss", empty when none are set) and
// span in minutes.
class KVPushSettingOperationListener : public KVOneShotListener<KovoCloud::PushSettingListener> {
 public:
  using Success = std::function<void(const std::optional<std::string>& startTime, int32_t spanMins)>;
  using Error = std::function<void(KVErrorCode code)>;
  KVPushSettingOperationListener(Success success, Error error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnSuccess(const char* startTime, int32_t spanMins) override;
  void OnError(int32_t code) override;

 private:
  const Success success_;
  const Error error_;
};

// The user's data record: none when the server keeps none; an answer that
// is not a JSON object is an error (-1), never an empty record.
class KVGetUserDataListener : public KVOneShotListener<KovoCloud::CreateDiscussionListener> {
 public:
  using Success = std::function<void(const std::shared_ptr<KVUserData>& userData)>;
  using Error = std::function<void(KVErrorCode code)>;
  KVGetUserDataListener(Success success, Error error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnSuccess(const char* text) override;
  void OnError(int32_t code) override;

 private:
  const Success success_;
  const Error error_;
};

// The page token for uploaded user details; the error callback gets the
// code and an empty text (never code 0).
class KVUploadUserInfoResultListener : public KVOneShotListener<KovoCloud::TokenListener> {
 public:
  using Success = std::function<void(const std::string& token)>;
  using Error = std::function<void(KVErrorCode code, const std::string& text)>;
  KVUploadUserInfoResultListener(Success success, Error error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnToken(int32_t status, const char* token) override;

 private:
  const Success success_;
  const Error error_;
};

// Messages of the server's history, not stored; records without a content
// text are left out, and no message carries an extra text.
class KVHistoryMessageListener : public KVOneShotListener<KovoCloud::HistoryMessageListener> {
 public:
  using Success = std::function<void(const std::vector<std::shared_ptr<KVMessage>>& messages)>;
  using Error = std::function<void(KVErrorCode code)>;
  KVHistoryMessageListener(Success success, Error error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnSuccess(const KovoCloud::CMessageRecord* records, int32_t count) override;
  void OnError(int32_t code) override;

 private:
  const Success success_;
  const Error error_;
};
