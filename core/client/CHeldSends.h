#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace KovoCloud {

class CWork;

// How a send stands against the user signed in: it goes out (kSignedIn),
// waits (kHeld), or is refused because another user, or none, is signed in
// (kOther).
enum class SenderState { kSignedIn, kHeld, kOther };

// What a send is told once it may go on: out on `channel` (kSignedIn), or
// refused (kOther).
struct SenderDecision {
  SenderState state = SenderState::kOther;
  CWork* channel = nullptr;
};

// The sends that wait for a login: those made while a connect's login is
// unanswered (whoever it will name; a send made for whoever is signed in
// too, as nobody is until then, and the connection may not take it yet),
// and every send made behind them. They wait in the order made and go on
// one at a time in that order, so that none reaches the wire before one
// made before it: once the login is decided, each goes out as the user it
// signed in or is refused (nobody signed in, or, for a bound send, another
// user: a message goes out only as the user whose row it is); one still
// waiting kWaitMs after it was made is refused then, whatever the login
// does. While they wait, their rows are spared by the resets of sending
// rows (RowsOf).
//
// Logins are named by the owner's numbers (BeginLogin); a decision of a
// login that a later one replaced leaves the sends waiting for that later
// one.
//
// Thread contract: every member from any thread, under one mutex, which is
// never held while a send goes on. `decide` runs under it.
class CHeldSends {
 public:
  // As long as a login may take to be answered once its CONNECT is out.
  static constexpr int64_t kWaitMs = 10000;

  // A send: the user it was made for or, for a send made for whoever is
  // signed in, the user whose store holds its row (its owner, or the user
  // signed in when no store was open); its row (0: none); whether it goes
  // out only as `userId` (`bound`: it names its user, or has an owner); and
  // how it goes on once decided (it runs once).
  struct Send {
    std::string userId;
    int64_t messageId = 0;
    bool bound = true;
    std::function<void(SenderDecision)> resume;
  };
  // How a send that goes on now stands, read by the owner: a bound send by
  // whether its user is signed in, any other on the channel there is.
  using Decide = std::function<SenderDecision(const std::string& userId, bool bound)>;

  explicit CHeldSends(Decide decide) : decide_(std::move(decide)) {}
  CHeldSends(const CHeldSends&) = delete;
  CHeldSends& operator=(const CHeldSends&) = delete;

  // Decides `send` now unless it must wait: while a login is unanswered,
  // or while sends made before it wait. kHeld then: the
  // send is kept and `resume` runs once, on the thread that lets it go
  // (this one, before Attach returns, when nobody else does and no login
  // holds it). Otherwise its state, with `*channel` set; `resume` is not
  // used. While another thread lets sends go, a send that need not wait
  // for a login waits for that thread to finish first (at most kWaitMs).
  SenderState Attach(Send send, CWork** channel);
  // Login `login` is under way: sends made from now on wait for it. With
  // `comesByMs` (GetMonotonicMs), it is only expected (a re-login's, whose
  // connect follows): should no login begin by then, nothing waits for it
  // any more and nobody counts as signed in.
  void BeginLogin(uint64_t login, std::optional<int64_t> comesByMs = std::nullopt);
  // The login `login` is decided (any login, with kAnyLogin: a disconnect,
  // the client going): what waits for it goes out as the user signed in
  // when `signedIn`, or is refused. Nothing changes when a later login is
  // under way. Release lets them go.
  static constexpr uint64_t kAnyLogin = 0;
  void EndLogin(uint64_t login, bool signedIn);
  // Whether a login is under way: a send made for a user now waits for it.
  bool LoginPending() const;
  // From now on nothing waits: the client goes. What waits is refused at
  // the next Release.
  void Close();
  // Lets go, in order, every send that may go now: all while no login is
  // unanswered, else those before the first that waits for it, and those
  // whose time is up. They go on on this thread, unless another thread is
  // letting sends go already: that one takes them.
  void Release();
  // When the oldest waiting send's time is up (GetMonotonicMs); none when
  // nothing waits.
  std::optional<int64_t> NextDeadline() const;
  // A row of `userId`'s store saved sending, its send not made yet: while a
  // login is under way, spared with the rows of waiting sends until that
  // send is made (Attach) or kWaitMs has passed, so that a reset of the
  // login (a query refused meanwhile, the login's answer) does not mark
  // failed a message about to go out. The last kMaxExpected rows are kept.
  static constexpr size_t kMaxExpected = 1000;
  void ExpectSend(const std::string& userId, int64_t messageId);
  // The rows in `userId`'s store of the sends that wait or are going on,
  // and, while a login is under way, of those expected.
  std::vector<int64_t> RowsOf(const std::string& userId) const;

 private:
  struct Held {
    Send send;
    int64_t deadline = 0;
  };
  struct Expected {
    std::string userId;
    int64_t messageId = 0;
    int64_t deadline = 0;  // GetMonotonicMs
  };

  // decide_ for `send`, refusing it should deciding throw.
  SenderDecision DecideLocked(const Send& send);
  // Whether a login is under way, or expected and still in time; and an
  // expected login not begun in time given up (both under mutex_).
  bool LoginAwaitedLocked() const;
  void ExpireLocked();

  const Decide decide_;

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::deque<Held> held_;  // in the order made
  std::vector<Expected> expected_;
  bool loginPending_ = false;
  uint64_t login_ = 0;     // the login last begun
  std::optional<int64_t> loginComesBy_;  // it is only expected, by then
  bool signedIn_ = false;  // what the last decided login did
  bool releasing_ = false;  // a thread is letting sends go
  std::thread::id releaser_;  // which
  std::condition_variable released_;  // releasing_ turned false
  bool closed_ = false;
  // The send going on now (released, its resume not returned yet).
  std::string goingUser_;
  int64_t goingRow_ = 0;
};

}  // namespace KovoCloud
