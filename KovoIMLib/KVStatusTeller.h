#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

// What the connection-status delegate has been told last, and the "signed
// out" a sign-out owes it.
//
// A sign-out tells the delegate nothing while the last status it heard is
// a settled one. While that status is "connecting", though, the application
// would be left waiting for a login that has ended: the sign-out owes it
// "signed out", told once, after every tell already under way (a sign-out
// made from the delegate's own "connecting" call, or on another thread
// while it runs, is heard after that call). A later login's statuses, or
// a refused connect's, take the place of what is owed.
//
// Every tell is committed here before it is made (commit), and reported
// made after the delegate's call returns (told). Commits that must be
// ordered against sign-outs and logins (those of a login, and the
// sign-out's mark) are made under the login lock of KVConnectAckListener,
// which is taken before this one's. Safe from any thread; no callback runs
// here.
class KVStatusTeller {
 public:
  // `status` is the next word told: the caller tells it, outside every
  // lock, and then calls told(). A report (a network change's reachability)
  // says nothing of how far a login has got: it is not the last status,
  // and it leaves what a sign-out owes in place. Every other word, a
  // login's or a connect's, is the last status and replaces what is owed.
  void commit(int64_t status, bool report = false);
  // A committed tell has been made. True when "signed out" is owed and no
  // tell is under way any more: the caller has it told (takeOwed).
  [[nodiscard]] bool told();
  // A sign-out has set its status (under the login lock): "signed out" is
  // owed when the last status told is "connecting".
  void signedOut();
  // Commits the owed "signed out", when it is owed and no tell is under
  // way: true, and the caller tells it and calls told(); false otherwise.
  [[nodiscard]] bool takeOwed();
  bool owes() const;
  // Whether `status` was the last status committed (reports aside).
  bool lastIs(int64_t status) const;

 private:
  mutable std::mutex mutex_;
  // State below is protected by mutex_.
  std::optional<int64_t> last_;  // the last status committed; reports leave it
  int underWay_ = 0;  // committed tells whose call has not returned
  bool owed_ = false;
};
