/*
 * Adapts the core's answers for settings and services into the callbacks' types: statuses become
 * error codes, C texts become checked UTF-8 texts and records become messages; every handler ends
 * with finish.
 */
#include "KovoIMLib/KVSettingsListeners.h"

#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVMessage/KVUserData.h"
#include "KovoIMLib/KVRecordConversion.h"
#include "core/store/Records.h"
#include "platform/Json.h"
#include "platform/Log.h"

void KVStatusAckListener::OnAck(int32_t status, int32_t value) {
  if (status != 0) {
    KVCall(error_, status);
  } else {
    // Any nonzero value gives 0: 100 becomes 0, and 0 becomes 1.
    KVCall(success_, value == 0 ? 1 : 0);
  }
  finish();
}

void KVBlackListStatusListener::OnAck(int32_t status, int32_t value) {
  if (status == 0) {
    KVCall(success_, value);
  } else {
    KVCall(error_, status);
  }
  finish();
}

void KVBlacklistInfoListener::OnSuccess(const char* userIds) {
  if (success_) {
    std::optional<std::vector<std::string>> ids;
    // A null or non-UTF-8 answer gives none; otherwise the text splits at each newline, so "a\nb"
    // gives a and b, "" gives one empty id, and a trailing newline gives a last empty id.
    if (std::optional<std::string> text = KVTextFromCore(userIds)) {
      ids.emplace();
      size_t from = 0;
      for (;;) {
        const size_t end = text->find('\n', from);
        ids->push_back(text->substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) break;
        from = end + 1;
      }
    }
    success_(ids);
  }
  finish();
}

void KVBlacklistInfoListener::OnError(int32_t code) {
  KVCall(error_, code);
  finish();
}

void KVPushSettingOperationListener::OnSuccess(const char* startTime, int32_t spanMins) {
  // A null or non-UTF-8 start time reaches the callback as none.
  KVCall(success_, KVTextFromCore(startTime), spanMins);
  finish();
}

void KVPushSettingOperationListener::OnError(int32_t code) {
  KVCall(error_, code);
  finish();
}

void KVGetUserDataListener::OnSuccess(const char* text) {
  // Null or empty text means no record: success with a null pointer.
  if (text == nullptr || *text == '\0') {
    KVCall(success_, std::shared_ptr<KVUserData>());
  } else {
    // The record's own reader turns anything into a record; only a JSON
    // object is one.
    std::optional<std::string> json = KVTextFromCore(text);
    // Non-UTF-8 text skips parsing and, like any JSON that is not an object, ends as
    // kKVOperationFailed.
    std::optional<kovo::Json> object = json ? kovo::JsonText::parse(*json) : std::nullopt;
    if (object && object->is_object()) {
      KVCall(success_, KVUserData::decodeWithJsonString(json));
    } else {
      KV_LOG("user data answer does not decode");
      KVCall(error_, kKVOperationFailed);
    }
  }
  finish();
}

void KVGetUserDataListener::OnError(int32_t code) {
  KVCall(error_, code);
  finish();
}

void KVUploadUserInfoResultListener::OnToken(int32_t status, const char* token) {
  std::optional<std::string> text = KVTextFromCore(token);
  // Status 0 with a null or non-UTF-8 token is still an error, reported as kKVOperationFailed so
  // that the code is never 0.
  if (status == 0 && text) {
    KVCall(success_, *text);
  } else {
    KVCall(error_, status == 0 ? kKVOperationFailed : status, std::string());
  }
  finish();
}

void KVHistoryMessageListener::OnSuccess(const KovoCloud::CMessageRecord* records,
                                         int32_t count) {
  // Records are converted only when a success callback is set.
  if (success_) {
    std::vector<std::shared_ptr<KVMessage>> messages;
    for (int32_t i = 0; i < count && records != nullptr; ++i) {
      if (std::shared_ptr<KVMessage> message = KVHistoryMessageFromRecord(records[i])) {
        message->extra.reset();
        messages.push_back(std::move(message));
      }
    }
    success_(messages);
  }
  finish();
}

void KVHistoryMessageListener::OnError(int32_t code) {
  KVCall(error_, code);
  finish();
}
