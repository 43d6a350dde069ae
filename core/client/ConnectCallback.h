#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "core/transport/ICallback.h"

namespace KovoCloud {

class CWork;
class ConnectAckListener;
class KCloudClient;

// The result interface of every connect of the process: the transport keeps
// it for the life of its channels and may call it after any number of
// earlier results (a reconnect after a redirect). One instance lives for the
// whole process (Instance()); each connect points it at its client and
// listener. The listener hears only the first result after a connect.
//
// Thread contract: Arm runs on the connecting thread; OnData and Error on
// the channel's work thread (or the connecting thread when the transport
// reuses a fresh channel). Fields sit under mutex_.
class ConnectCallback : public ICallback {
 public:
  static ConnectCallback& Instance();

  // Prepares for the next result: the client to finish the connect and the
  // listener to tell (replacing one still waiting).
  void Arm(KCloudClient* client, ConnectAckListener* listener);
  // Forgets the client (a test tearing its client down), once no result
  // being taken on another thread still uses it.
  void Forget(KCloudClient* client);

  // Keeps a non-empty text as the user id of the login whose result
  // follows on the same thread.
  bool OnData(const unsigned char* data, uint64_t length) override;
  // Finishes the connect: code 0 opens the user's store (33002 when it does
  // not open), counts the client connected and resumes the sends held for
  // the login, and only then reports, so that the listener finds the client
  // connected, then downloads the account list; any other code counts it
  // offline, reports the failure and then refuses the held sends (unless
  // the listener connected again: they wait for that login).
  // A result from the thread of a channel that is no longer the client's
  // (a later connect replaced it) is only logged. One given inside the
  // transport's call of a connect, on the connecting thread, is told once
  // that connect has its channel (KCloudClient::AfterConnect). After a
  // success, a disconnect or connect made before it is counted keeps the
  // client from counting itself connected (one the listener makes comes
  // after, and stands), and so does an end of the connection told before
  // the success was (a channel given again that dropped meanwhile): that
  // end is told again after it. What the listener throws goes no further.
  void Error(int32_t code, const char* text) override;

 private:
  ConnectCallback() = default;
  void Take(KCloudClient& client, int32_t code, const char* text);

  std::mutex mutex_;
  // State below is protected by mutex_.
  ConnectAckListener* listener_ = nullptr;
  KCloudClient* client_ = nullptr;
  std::string userId_;  // of the last login taken
  std::string userIdToken_;  // the digest of that login's token
  // User ids named by logins whose result has not been taken yet, by the
  // channel whose thread named them (null: a thread of no channel).
  std::map<const CWork*, std::string> namedUsers_;
  int taking_ = 0;  // results being taken (Error), which Forget waits for
  std::condition_variable idle_;
};

}  // namespace KovoCloud
