#include "core/client/CHeldSends.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/client/ListenerCall.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"

namespace KovoCloud {

SenderState CHeldSends::Attach(Send send, CWork** channel) {
  std::unique_lock<std::mutex> lock(mutex_);
  ExpireLocked();
  // Its send is made: the row is now spared, if at all, as that send's.
  std::erase_if(expected_, [&send](const Expected& expected) {
    return expected.messageId == send.messageId && expected.userId == send.userId;
  });
  // While another thread lets sends go (the channel's, once a login is
  // answered), a send that could go on waits until it is done, rather than
  // join the line behind and keep that thread letting sends go for as long
  // as they keep coming. Bounded: should that thread wait for this one (a
  // listener it calls), the send joins the line after all.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!closed_ && releasing_ && releaser_ != std::this_thread::get_id() && !loginPending_) {
    if (released_.wait_until(lock, limit) == std::cv_status::timeout) break;
  }
  const bool behind = !held_.empty() || releasing_;
  if (closed_ || !(behind || loginPending_)) {
    const SenderDecision decision = DecideLocked(send);
    *channel = decision.channel;
    return decision.state;
  }
  held_.push_back({std::move(send), GetMonotonicMs() + kWaitMs});
  // Nobody lets sends go: this thread does, up to its own, unless they wait
  // for a login.
  if (!releasing_) {
    lock.unlock();
    Release();
  }
  return SenderState::kHeld;
}

void CHeldSends::BeginLogin(uint64_t login, std::optional<int64_t> comesByMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  loginPending_ = true;
  login_ = login;
  loginComesBy_ = comesByMs;
}

bool CHeldSends::LoginAwaitedLocked() const {
  return loginPending_ && !(loginComesBy_ && *loginComesBy_ <= GetMonotonicMs());
}

void CHeldSends::ExpireLocked() {
  if (!loginPending_ || LoginAwaitedLocked()) return;
  loginPending_ = false;
  loginComesBy_.reset();
  signedIn_ = false;
}

void CHeldSends::EndLogin(uint64_t login, bool signedIn) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loginPending_ || (login != kAnyLogin && login != login_)) return;
  loginPending_ = false;
  loginComesBy_.reset();
  signedIn_ = signedIn;
}

bool CHeldSends::LoginPending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return LoginAwaitedLocked();
}

void CHeldSends::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  loginPending_ = false;
  loginComesBy_.reset();
  signedIn_ = false;
}

void CHeldSends::Release() {
  std::unique_lock<std::mutex> lock(mutex_);
  // One thread at a time: the one letting sends go reads the state again
  // before each, so whatever changed meanwhile reaches it.
  if (releasing_) return;
  releasing_ = true;
  releaser_ = std::this_thread::get_id();
  // However this ends, a throw included, the line is left for the next
  // thread to let go: a flag left set would hold every later send.
  struct EndOfRelease {
    CHeldSends& sends;
    std::unique_lock<std::mutex>& lock;
    ~EndOfRelease() {
      if (!lock.owns_lock()) lock.lock();
      sends.goingRow_ = 0;
      sends.releasing_ = false;
      sends.releaser_ = {};
      sends.released_.notify_all();
    }
  } end{*this, lock};
  ExpireLocked();
  while (!held_.empty()) {
    Held& next = held_.front();
    SenderDecision decision;
    if (next.deadline <= GetMonotonicMs()) {
      decision.state = SenderState::kOther;  // waited as long as a login may take
    } else if (loginPending_) {
      break;  // it, and all behind it, wait for that login
    } else if (!signedIn_) {
      decision.state = SenderState::kOther;  // nobody signed in to send as
    } else {
      decision = DecideLocked(next.send);
    }
    Send send = std::move(next.send);
    held_.pop_front();
    goingUser_ = std::move(send.userId);
    goingRow_ = send.messageId;
    lock.unlock();
    // What the send's listener throws leaves the others to go on.
    CallListener("held send", [&] { send.resume(decision); });
    lock.lock();
    goingRow_ = 0;
  }
}

SenderDecision CHeldSends::DecideLocked(const Send& send) {
  // A decision that fails (a failed allocation, say) refuses the send: it
  // is answered, and the line goes on behind it.
  try {
    return decide_(send.userId, send.bound);
  } catch (...) {
    KV_CLOG("held send: no decision, refused\n");
    return SenderDecision{};
  }
}

void CHeldSends::ExpectSend(const std::string& userId, int64_t messageId) {
  if (messageId <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = GetMonotonicMs();
  std::erase_if(expected_, [now](const Expected& expected) { return expected.deadline <= now; });
  // Bounded, as the resets bind every spared row: many saved at once
  // (a bulk insert) are not all sends about to be made.
  if (expected_.size() >= kMaxExpected) expected_.erase(expected_.begin());
  expected_.push_back({userId, messageId, now + kWaitMs});
}

std::optional<int64_t> CHeldSends::NextDeadline() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_.empty()) return std::nullopt;
  // The sends behind an expected login that does not come go with it.
  if (loginPending_ && loginComesBy_) return std::min(held_.front().deadline, *loginComesBy_);
  return held_.front().deadline;
}

std::vector<int64_t> CHeldSends::RowsOf(const std::string& userId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int64_t> rows;
  for (const Held& held : held_) {
    if (held.send.messageId > 0 && held.send.userId == userId) rows.push_back(held.send.messageId);
  }
  if (goingRow_ > 0 && goingUser_ == userId) rows.push_back(goingRow_);
  // Only a login under way spares them: a connection that ends otherwise
  // fails them as it fails every sending row, and no login's answer would
  // reset them afterwards.
  if (LoginAwaitedLocked()) {
    const int64_t now = GetMonotonicMs();
    for (const Expected& expected : expected_) {
      if (expected.userId == userId && expected.deadline > now) rows.push_back(expected.messageId);
    }
  }
  return rows;
}

}  // namespace KovoCloud
