#pragma once

#include <cstdint>

namespace KovoCloud {

struct CMessageRecord;
struct CDiscussionRecord;
struct CAccountRecord;

// The interfaces through which the core hands results back to the client
// library. The caller owns every listener it passes and keeps it alive until
// it has answered; the core never deletes one. Texts and records passed in a
// call belong to the core and live only during that call (texts may be null
// where noted). A one-shot listener hears at most one result operation, once.
// Calls run on the channel's work thread, on a transfer thread, or on the
// caller's thread for an immediate refusal; a message send's result
// (PublishAckListener) may also come from the storing thread, once the
// result is stored behind received messages. Send results are heard one at
// a time, in the order the server gave them.

class MessageListener {
 public:
  virtual ~MessageListener() = default;
  // `left`: messages of the same batch still to come (0 for the last).
  virtual void OnReceived(const CMessageRecord* message, int32_t left) = 0;
  // The call the core makes: the same, with the user the message was
  // stored and is delivered for (never null). That user's login may not
  // have been told yet: the core delivers a new user's first messages as
  // soon as their store is open, so a listener that keeps something per
  // user reads it here. By default OnReceived.
  virtual void OnReceivedFor(const char* userId, const CMessageRecord* message, int32_t left) {
    (void)userId;
    OnReceived(message, left);
  }
};

class ExceptionListener {
 public:
  virtual ~ExceptionListener() = default;
  virtual void OnConnectException(int32_t code, const char* text) = 0;
};

class ConnectAckListener {
 public:
  virtual ~ConnectAckListener() = default;
  // 0 with the user id; a failure code with its text; 33002 with the user id.
  virtual void OnConnectAck(int32_t status, const char* text) = 0;
};

class PublishAckListener {
 public:
  virtual ~PublishAckListener() = default;
  virtual void OnAck(int32_t status) = 0;
};

class BizAckListener {
 public:
  virtual ~BizAckListener() = default;
  virtual void OnAck(int32_t status, int32_t value) = 0;
};

class UserInfoListener {
 public:
  virtual ~UserInfoListener() = default;
  virtual void OnSuccess(const char* userId, const char* name, const char* portraitUri) = 0;
  virtual void OnError(int32_t code) = 0;
};

class DiscussionInfoListener {
 public:
  virtual ~DiscussionInfoListener() = default;
  virtual void OnSuccess(const CDiscussionRecord* discussion, int32_t count) = 0;
  virtual void OnError(int32_t code) = 0;
};

class CreateDiscussionListener {
 public:
  virtual ~CreateDiscussionListener() = default;
  virtual void OnSuccess(const char* text) = 0;
  virtual void OnError(int32_t code) = 0;
};

class EnvironmentChangeNotifyListener {
 public:
  virtual ~EnvironmentChangeNotifyListener() = default;
  // `data` may be null.
  virtual void OnComplete(int32_t code, const char* data) = 0;
};

class BlacklistInfoListener {
 public:
  virtual ~BlacklistInfoListener() = default;
  // User ids joined with "\n"; null for an empty list.
  virtual void OnSuccess(const char* userIds) = 0;
  virtual void OnError(int32_t code) = 0;
};

class PushSettingListener {
 public:
  virtual ~PushSettingListener() = default;
  virtual void OnSuccess(const char* startTime, int32_t spanMinutes) = 0;
  virtual void OnError(int32_t code) = 0;
};

class AccountListener {
 public:
  virtual ~AccountListener() = default;
  virtual void OnSuccess(const CAccountRecord* accounts, int32_t count) = 0;
  virtual void OnError(int32_t code) = 0;
};

class HistoryMessageListener {
 public:
  virtual ~HistoryMessageListener() = default;
  virtual void OnSuccess(const CMessageRecord* messages, int32_t count) = 0;
  virtual void OnError(int32_t code) = 0;
};

class NaviDataListener {
 public:
  virtual ~NaviDataListener() = default;
  virtual void OnNaviData(const char* xml) = 0;
};

class TokenListener {
 public:
  virtual ~TokenListener() = default;
  virtual void OnToken(int32_t status, const char* token) = 0;
};

class ImageListener {
 public:
  virtual ~ImageListener() = default;
  virtual void OnProgress(int32_t percent) = 0;
  // The address or local path on success, an error text otherwise.
  virtual void OnComplete(int32_t status, const char* urlOrPath) = 0;
};

}  // namespace KovoCloud
