// What ends with the signed-in user. Everything the library keeps for one
// user ends here and only here, when the user changes or signs out: at a
// sign-out (disconnect, logout), at the start of a connect with another
// user's stored login, and at a login answered for another user. The same
// user's own re-login (a refreshed token, a new push device token, the
// library's retries) ends nothing.
// What ends:
// - the user's location shares: each is quit (the peer told, as the user,
//   while the connection is still theirs), its members and positions
//   forgotten, tracking and its timer stopped; the next user's requests
//   and messages make new shares. A connect with a token the core does not
//   know quits them at its start too, as it may be another user's;
// - the current user (sender of new messages, owner of their rows and of
//   the image cache folder they are written to), replaced by the next;
// - what others keep for the user: they hear kCurrentUserEndedNotification
//   (the kit resets its quiet-hours switch and its caches).
// The public-service consent needs nothing here: it is read per user.
#include <chrono>
#include <future>
#include <utility>

#include "KovoIMLib/KVConnectAckListener.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocationService.h"
#include "core/client/KovoCloudApi.h"
#include "platform/Json.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

const char* const KVIMClient::kCurrentUserEndedNotification = "KVIMClientCurrentUserEndedNotification";
const char* const KVIMClient::kCurrentUserSignedInNotification =
    "KVIMClientCurrentUserSignedInNotification";

namespace {

// As long as the core lets a send wait for the sends ahead of it.
constexpr auto kQueuedSendsWait = std::chrono::seconds(10);

}  // namespace

void KVIMClient::endCurrentUser(std::shared_ptr<KVUserInfo> next) {
  quitSharesOfCurrentUser();
  replaceCurrentUser(std::move(next));
}

void KVIMClient::quitSharesOfCurrentUser() {
  // Nobody signed in: nothing of anybody's to quit.
  if (!currentUserInfo()) return;
  // Quit as the user that ends: their connection is still theirs until the
  // caller connects or disconnects, after this returns.
  if (KVRealTimeLocationService::endSharesOfSignedInUser() > 0) waitForQueuedSends();
}

void KVIMClient::replaceCurrentUser(std::shared_ptr<KVUserInfo> next) {
  std::shared_ptr<KVUserInfo> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended = std::exchange(currentUserInfo_, std::move(next));
  }
  postUserEnded(ended);
}

void KVIMClient::followDeliveredUser(const std::string& userId) {
  std::shared_ptr<KVUserInfo> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a login still unnamed can have brought another user's messages:
    // otherwise the user is set before the core opens their store, and a
    // message of another user is the last of an ended delivery.
    if (unnamedConnect_ == 0 || userId.empty() || !currentUserInfo_ ||
        currentUserInfo_->userId == userId) {
      return;
    }
    if (!kvConnectAckListener_->isLatest(unnamedConnect_)) return;
    // The shares were quit when the connect began.
    ended = std::exchange(currentUserInfo_,
                          std::make_shared<KVUserInfo>(userId, std::nullopt, std::nullopt));
  }
  KV_LOG("a message delivered for the user the login named: the earlier user has ended");
  postUserEnded(ended);
}

void KVIMClient::postUserEnded(const std::shared_ptr<KVUserInfo>& ended) {
  if (ended) postAboutUser(kCurrentUserEndedNotification, ended->userId);
}

void KVIMClient::postAboutUser(const char* name, const std::optional<std::string>& userId) {
  kovo::Json info = {{"userId", nullptr}};
  if (userId) info["userId"] = *userId;
  // The observers are the application's code: what one throws stops the
  // observers after it, not the library's step that posted (a login, a
  // sign-out, a message being handed on).
  try {
    kovo::NotificationCenter::defaultCenter().post(name, nullptr, info);
  } catch (...) {
    KV_LOG("an observer of %s threw; ignored", name);
  }
}

void KVIMClient::signOut(const char* operation, int32_t code) {
  lastStatus_ = ConnectionStatus_SignedOut;
  // An answer still on its way to the connect made before is nobody's.
  kvConnectAckListener_->end();
  KV_LOG("%s", operation);
  quitSharesOfCurrentUser();
  Disconnect(code);
  clearCurrentToken();
  // Told last, once the sign-out is done: an observer may sign in again
  // from its call, and that connect stands.
  replaceCurrentUser(nullptr);
}

void KVIMClient::waitForQueuedSends() {
  // From a block of the send queue itself (a send callback that signs
  // out), the sends behind it can only follow.
  if (kovo::DispatchQueue::current() == sendQueue_) return;
  auto reached = std::make_shared<std::promise<void>>();
  std::future<void> done = reached->get_future();
  sendQueue_.async([reached] { reached->set_value(); });
  // A send held longer (by a login under way) gives up waiting: what
  // follows it then reaches the core after the caller's connect or
  // disconnect, which refuses it for the user that ended.
  if (done.wait_for(kQueuedSendsWait) != std::future_status::ready) {
    KV_LOG("queued sends still waiting; the user's end goes on");
  }
}
