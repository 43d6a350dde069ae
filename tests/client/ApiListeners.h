/*
 * Records every callback of the flat interface's one-shot listeners as one text line, so a test
 * can compare a function's whole answer with a vector of strings. Each override formats its
 * arguments, such as OnAck(33003), and hands the text to Add, which appends it under the mutex and
 * wakes any WaitCalls waiter. Tests read with Calls or WaitCalls and reset with Clear. LogCapture
 * collects the core's log lines the same way while it lives, and Entry builds fixed-width group
 * records.
 */
#pragma once

// One listener object that implements every one-shot listener interface of
// the flat interface and records each call as a line of text, so tests can
// compare what a function answered with one string.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/client/Listeners.h"
#include "core/store/Records.h"
#include "core/transport/CoreLog.h"

namespace KovoCloud::testing {

// One object can be passed wherever any of these interfaces is expected. Several interfaces share
// callback names such as OnSuccess and OnAck, so the overloads differ only by parameter types, and
// every one of them writes into the same calls_ list.
class AnyListener : public ConnectAckListener,
                    public PublishAckListener,
                    public BizAckListener,
                    public UserInfoListener,
                    public DiscussionInfoListener,
                    public CreateDiscussionListener,
                    public BlacklistInfoListener,
                    public PushSettingListener,
                    public AccountListener,
                    public HistoryMessageListener,
                    public TokenListener,
                    public ImageListener {
 public:
  // Null text becomes the literal <null>, so a missing string shows in the line; a std::string is
  // never built from a null pointer.
  static std::string T(const char* text) { return text != nullptr ? text : "<null>"; }
  // Reads the buffer's data as NUL-terminated text; a buffer with null data prints as <null>.
  static std::string T(const CDataBuffer& b) { return b.data != nullptr ? b.data : "<null>"; }

  void OnConnectAck(int32_t status, const char* text) override {
    Add("OnConnectAck(" + std::to_string(status) + "," + T(text) + ")");
  }
  void OnAck(int32_t status) override { Add("OnAck(" + std::to_string(status) + ")"); }
  void OnAck(int32_t status, int32_t value) override {
    Add("OnAck(" + std::to_string(status) + "," + std::to_string(value) + ")");
  }
  void OnSuccess(const char* userId, const char* name, const char* portrait) override {
    Add("OnSuccess(" + T(userId) + "," + T(name) + "," + T(portrait) + ")");
  }
  // Prints the fields of the first record only, in a fixed order, followed by count.
  void OnSuccess(const CDiscussionRecord* d, int32_t count) override {
    Add("OnSuccess(" + T(d->discussionId) + "," + T(d->name) + "," + T(d->creatorId) + "," +
        T(d->memberIds) + "," + std::to_string(d->categoryId) + "," +
        std::to_string(d->inviteStatus) + "," + std::to_string(count) + ")");
  }
  void OnSuccess(const char* text) override { Add("OnSuccess(" + T(text) + ")"); }
  void OnSuccess(const char* startTime, int32_t minutes) override {
    Add("OnSuccess(" + T(startTime) + "," + std::to_string(minutes) + ")");
  }
  // Writes count first and then each record after a semicolon, so count 2 gives
  // OnSuccess(2;id1,...;id2,...) and count 0 gives OnSuccess(0).
  void OnSuccess(const CAccountRecord* accounts, int32_t count) override {
    std::string line = "OnSuccess(" + std::to_string(count);
    for (int32_t i = 0; i < count; ++i) {
      line += ";" + T(accounts[i].accountId) + "," + T(accounts[i].name) + "," +
              std::to_string(accounts[i].categoryId) + "," + T(accounts[i].portraitUrl) + "," +
              T(accounts[i].info);
    }
    Add(line + ")");
  }
  // Same layout as the account overload: count, then each message's fields after a semicolon,
  // ending with its sentTime.
  void OnSuccess(const CMessageRecord* messages, int32_t count) override {
    std::string line = "OnSuccess(" + std::to_string(count);
    for (int32_t i = 0; i < count; ++i) {
      const CMessageRecord& m = messages[i];
      line += ";" + T(m.targetId) + "," + T(m.senderUserId) + "," + T(m.objectName) + "," +
              T(m.content) + "," + std::to_string(m.categoryId) + "," +
              std::to_string(m.direction) + "," + std::to_string(m.readStatus) + "," +
              std::to_string(m.sentStatus) + "," + std::to_string(m.sentTime);
    }
    Add(line + ")");
  }
  void OnError(int32_t code) override { Add("OnError(" + std::to_string(code) + ")"); }
  void OnToken(int32_t status, const char* token) override {
    Add("OnToken(" + std::to_string(status) + "," + T(token) + ")");
  }
  // Progress is dropped, so an expected list holds only the final OnComplete line.
  void OnProgress(int32_t) override {}
  void OnComplete(int32_t status, const char* text) override {
    Add("OnComplete(" + std::to_string(status) + "," + T(text) + ")");
  }

  // Returns a copy taken under the lock, so the caller can inspect it while callbacks keep
  // arriving.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  // Waits (bounded) for `count` calls and gives them all.
  std::vector<std::string> WaitCalls(size_t count,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns once at least count lines exist or when the timeout passes, whichever comes first.
    // After a timeout it still returns whatever arrived, so the caller must check the size itself.
    changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
    return calls_;
  }

 private:
  // notify_all after each line lets WaitCalls recheck its predicate; the predicate form also
  // covers spurious wakeups.
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(line));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

// Collects the core's log lines while it lives.
class LogCapture {
 public:
  // The sink captures this, so lines arrive here only until the destructor clears it. Each line is
  // copied into an owned string under the mutex, because the string_view is only borrowed.
  LogCapture() {
    SetLogSinkForTesting([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  // Clears the sink with nullptr before the members it writes to are destroyed.
  ~LogCapture() { SetLogSinkForTesting(nullptr); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The lines containing `needle`.
  std::vector<std::string> With(std::string_view needle) {
    std::vector<std::string> found;
    for (const std::string& line : Lines()) {
      if (line.find(needle) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A fixed-width entry with the given id and name.
inline CGroupRecord Entry(const std::string& id, const std::string& name = "") {
  // Value-initialisation zeroes both arrays. Copying at most size minus one characters therefore
  // always leaves a terminating NUL, and longer text is cut off.
  CGroupRecord entry{};
  id.copy(entry.id, sizeof entry.id - 1);
  name.copy(entry.name, sizeof entry.name - 1);
  return entry;
}

}  // namespace KovoCloud::testing
