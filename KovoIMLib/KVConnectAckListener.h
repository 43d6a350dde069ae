#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "KovoIMLib/KVConnectionStatus.h"
#include "core/client/Listeners.h"

class KVIMClient;

// The one adapter of the core's connect-acknowledgement listener, used by
// every connect and reconnect, and the one owner of which connect a login
// and its answer belong to.
//
// Each connect or reconnect begins a login with a number of its own; a
// sign-out numbers an end. A login answers an attempt: a connect of the
// application's, with its blocks, answered exactly once (Attempt). A
// reconnect (the library's retry, a network change, a return from the
// background) carries on the attempt of the login before it while that is
// unanswered, so that a connect of the application's is answered by the
// login that ends up signing in or failing, and gets blocks of its own
// (the library's logging ones) otherwise. An attempt still unanswered when
// a sign-out, or the application's next connect, comes is answered with
// -1000 then: it never answers later.
//
// The core's answer belongs to the login whose ConnectTo (connectIfLatest)
// it answers: OnConnectAck (on the core's thread, or inside ConnectTo)
// hands the facade that login's number with a copy of its arguments. Once
// a later login or a sign-out has begun, an earlier login's answer is not
// told to the application (no status, no blocks). Whom it signs in still
// stands while only the library's reconnects have begun since
// (whileSignInStands): they carry the same token, and the core delivers
// that user's messages from the answer on, so that user is the current one.
//
// The facade's status writes that go with a login (taking "connecting" as
// it begins, "connected" as it signs in, "signed out") run under the same
// lock as the numbering (the functions given to beginConnect,
// beginReconnect, end and whileLatest), so that none of them lands on a
// later login's or a sign-out's; so do the commits of what the status
// delegate is told of a login (KVStatusTeller, whose lock is taken inside
// this one's). No callback of the application is called here, and none
// while a lock is held.
class KVConnectAckListener : public KovoCloud::ConnectAckListener {
 public:
  struct Callbacks {
    std::function<void(const std::string& userId)> success;
    std::function<void(KVErrorCode status)> error;
    std::function<void()> tokenIncorrect;
  };

  // The blocks of one connect, answered exactly once.
  class Attempt {
   public:
    explicit Attempt(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}
    // The blocks the first time; none once answered.
    std::optional<Callbacks> take();
    bool unanswered();
    // Answers error(`code`) on a global queue, unless answered already.
    void refuse(KVErrorCode code);

   private:
    std::mutex mutex_;
    std::optional<Callbacks> callbacks_;  // none once answered
  };

  explicit KVConnectAckListener(std::weak_ptr<KVIMClient> client) : client_(std::move(client)) {}
  ~KVConnectAckListener() override = default;

  void OnConnectAck(int32_t status, const char* text) override;

  // A connect of the application's begins with its blocks once `take`
  // (called under the lock) has taken the status; the new login's number,
  // or 0 with nothing changed when `take` refused. An attempt still
  // unanswered is answered -1000.
  uint64_t beginConnect(const std::function<bool()>& take, Callbacks callbacks);
  // A reconnect begins the same way: it carries the attempt still
  // unanswered, or answers one of its own with these blocks.
  uint64_t beginReconnect(const std::function<bool()>& take,
                          std::function<void(const std::string&)> success,
                          std::function<void(KVErrorCode)> error);
  // A sign-out: `mark` runs under the lock (the status it sets is final
  // for every login begun before, also for an answer heard while its
  // ConnectTo is still under way); the attempt still unanswered is
  // answered -1000; no login is answered until the next begins. Returns
  // once an earlier login's ConnectTo under way has returned, so that a
  // Disconnect after this ends whatever it made.
  void end(const std::function<void()>& mark);
  // Runs `step` under the lock while `login` is the latest; whether it ran.
  bool whileLatest(uint64_t login, const std::function<void()>& step);
  // The login whose ConnectTo was made last: the one the connection there
  // is serves (0: none since the last sign-out, or ever).
  uint64_t answering() const;
  // Runs `step` under the lock while `login` (as answering() named it) is
  // still the latest, but for a latest login that gave up before its
  // ConnectTo (giveUp): neither a sign-out nor a login that connects, or
  // may still, has begun since; whether it ran.
  bool whileNoneSince(uint64_t login, const std::function<void()>& step);
  // Login `login`, while it is the latest, ends before it made a ConnectTo
  // (a reconnect that found no token): `step` runs under the lock, and the
  // connection there is (made since the last sign-out) stays the one whose
  // ends stand (whileNoneSince), however many logins began, and gave up,
  // before this one. Nothing, and false, once a later login or a sign-out
  // has begun: what that one does stands. Whether it ran.
  bool giveUp(uint64_t login, const std::function<void()>& step);
  // Runs `step` under the lock, in order with every login and sign-out.
  void locked(const std::function<void()>& step);
  // Runs `step(latest)` under the lock while whom `login` signs in stands:
  // neither a sign-out nor a later connect of the application's has begun
  // since it (a reconnect carrying it on may have); `latest` tells whether
  // it is still the latest login. Whether it ran.
  bool whileSignInStands(uint64_t login, const std::function<void(bool latest)>& step);
  // Calls the core's ConnectTo with `token` for `login`, unless a later
  // login or a sign-out has begun; `deviceId` is the push device it
  // connects with. Whether it called. Holds back end() meanwhile.
  bool connectIfLatest(uint64_t login, const std::optional<std::string>& token,
                       const std::string& deviceId);
  // The attempt `login` answers while it is the latest; none otherwise.
  std::shared_ptr<Attempt> attemptOf(uint64_t login) const;
  // The push device `login`'s connection was made with (that of an
  // earlier ConnectTo with the same token, since the connection last
  // ended: the transport may carry it on); none when it made none (or a
  // later one was made).
  std::optional<std::string> deviceOf(uint64_t login) const;
  // The connection has ended (a re-login's disconnect): the next ConnectTo
  // makes a new one, with the device of then.
  void forgetConnection();

 private:
  // Numbers a new login answering `attempt` (under mutex_).
  uint64_t numberLogin(std::shared_ptr<Attempt> attempt);
  // The latest login that connects, or may still, or sign-out (under
  // mutex_): the latest, unless it gave up.
  uint64_t latestMade() const;

  const std::weak_ptr<KVIMClient> client_;

  // Held across a ConnectTo, and taken by end() once it has marked the
  // sign-out: a sign-out never returns before an earlier login's
  // ConnectTo under way, nor does one begin after its mark.
  std::mutex connectMutex_;

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  uint64_t numbered_ = 0;    // logins and sign-outs numbered so far
  uint64_t latest_ = 0;      // the number of the latest of them
  // Whether the latest login gave up before its ConnectTo, and the number
  // of the last sign-out.
  bool latestGaveUp_ = false;
  uint64_t lastEnd_ = 0;
  // The number of the application's latest connect: it and the reconnects
  // after it sign its user in. 0 before the first, and after a sign-out.
  uint64_t connect_ = 0;
  uint64_t answering_ = 0;   // the login whose ConnectTo was made last; 0 after a sign-out
  // The token of the last ConnectTo since the connection last ended, and
  // the push device its connection was made with (that of the first of
  // them: the transport may carry that connection on).
  std::optional<std::string> answeringToken_;
  std::optional<std::string> answeringDevice_;
  std::shared_ptr<Attempt> attempt_;  // the latest login's
};
