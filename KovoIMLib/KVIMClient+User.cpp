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
//   (the kit resets its quiet-hours switch and its caches), on the user
//   line, which also hands on what the core delivers: none of the user's
//   messages is handed on once their end is told, and the next user's
//   only after it.
// The public-service consent needs nothing here: it is read per user.
#include <chrono>
#include <future>
#include <utility>

#include "KovoIMLib/KVConnectAckListener.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "KovoIMLib/KVReceiveMessageListener.h"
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

void KVIMClient::endCurrentUser(std::shared_ptr<KVUserInfo> next, uint64_t login, TermHold hold) {
  quitSharesOfCurrentUser();
  replaceCurrentUser(std::move(next), login, std::move(hold));
}

KVIMClient::TermHold KVIMClient::holdTermUntilSwitch(const std::string& next) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The user current as it begins ends, whether or not they have been
  // told yet (a switch to them may still wait on the line, their messages
  // behind it), and so does a user told since whom nobody was made
  // current (a sign-out not told yet). Already the user made current: the
  // switch to them, posted before, holds it (or they are the one told).
  if (currentUserInfo_ ? currentUserInfo_->userId == next
                       : !toldUser_ || toldUser_->userId == next) {
    return {};
  }
  ++switchesUntold_;
  return TermHold(this);
}

void KVIMClient::releaseTermHold() {
  std::lock_guard<std::mutex> lock(mutex_);
  --switchesUntold_;
}

void KVIMClient::quitSharesOfCurrentUser() {
  // Nobody signed in: nothing of anybody's to quit.
  if (!currentUserInfo()) return;
  // Quit as the user that ends: their connection is still theirs until the
  // caller connects or disconnects, after this returns.
  if (KVRealTimeLocationService::endSharesOfSignedInUser() > 0) waitForQueuedSends();
}

void KVIMClient::replaceCurrentUser(std::shared_ptr<KVUserInfo> next, uint64_t login,
                                    TermHold hold) {
  const auto replace = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    currentUserInfo_ = next;
  };
  if (login == 0) {
    replace();
  } else if (!kvConnectAckListener_->whileSignInStands(login, [&](bool) { replace(); })) {
    // What came after this connect ends the term itself, as it needs to;
    // the hold goes with this.
    return;
  }
  postToLine([next = std::move(next), signOut = login == 0,
              held = hold.handOver()](KVIMClient& client) {
    client.switchToldUser(next, signOut, held);
  });
  userLine_->run();
}

void KVIMClient::postToLine(std::function<void(KVIMClient&)> step, bool offMain) {
  std::weak_ptr<KVIMClient> weak = weak_from_this();
  userLine_->post(
      [weak, step = std::move(step)] {
        if (std::shared_ptr<KVIMClient> client = weak.lock()) step(*client);
      },
      offMain);
}

void KVIMClient::switchToldUser(std::shared_ptr<KVUserInfo> next, bool endsSignOut,
                                bool endsHold) {
  std::shared_ptr<KVUserInfo> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (endsSignOut) --signOutsUntold_;
    if (endsHold) --switchesUntold_;
    const bool same = toldUser_ && next && toldUser_->userId == next->userId;
    ended = std::exchange(toldUser_, std::move(next));
    // The same user's re-login ends nothing.
    if (same) return;
    // The end is told from here on: the term of the user told before ends
    // (unless a sign-out ended it already), and the next one's begins.
    ++term_;
  }
  postUserEnded(ended);
}

bool KVIMClient::isToldUser(const std::string& userId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return toldUser_ && toldUser_->userId == userId && signOutsUntold_ == 0 &&
         switchesUntold_ == 0;
}

uint64_t KVIMClient::currentUserTerm() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signOutsUntold_ > 0 || switchesUntold_ > 0 ? 0 : term_;
}

void KVIMClient::handOnAs(const std::string& userId, std::shared_ptr<KVMessage> message,
                          int32_t left) {
  postToLine(
      [userId, message = std::move(message), left](KVIMClient& client) {
        // A message of a user whose end has begun (the last of a delivery
        // under way when the next user's login began, or as the
        // application signs out, say) stays in that user's store, for
        // their next sign-in: it is not the next user's.
        if (!userId.empty() && !client.isToldUser(userId)) {
          KV_LOG("a message delivered for a user no longer signed in is not handed on");
          return;
        }
        client.kvListener_->receive(message, left, userId);
      },
      /*offMain=*/true);
  userLine_->run();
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
  {
    // The user's term ends first: nothing of theirs (a message handed on,
    // the kit's notification or sound) begins from now on, whatever the
    // delivery thread is inside of and however long the rest takes, until
    // the end posted last below is told.
    std::lock_guard<std::mutex> lock(mutex_);
    ++signOutsUntold_;
  }
  // A sign-out cut short by what the application's code throws ends no
  // term for good.
  struct Untold {
    KVIMClient& client;
    bool posted = false;
    ~Untold() {
      if (posted) return;
      std::lock_guard<std::mutex> lock(client.mutex_);
      --client.signOutsUntold_;
    }
  } untold{*this};
  // Final for every login begun before: an answer still on its way is
  // nobody's, a connect still unanswered hears -1000, and a connect of
  // the library's retry already under way has returned, so that the
  // Disconnect below ends whatever it made.
  // Until its token is cleared, a connect is refused as one made while a
  // connect runs: the rest of the sign-out (its Disconnect, the token
  // cleared) would undo it.
  // The status delegate is told nothing of a sign-out, unless the last
  // word it heard is "connecting": the login it waits for has ended, and
  // it hears "signed out" once the sign-out is done.
  kvConnectAckListener_->end([this] {
    ++signingOut_;
    ++signOuts_;
    lastStatus_ = ConnectionStatus_SignedOut;
    teller_.signedOut();
  });
  {
    struct Done {
      std::atomic<int>& signingOut;
      ~Done() { --signingOut; }
    } done{signingOut_};
    KV_LOG("%s", operation);
    quitSharesOfCurrentUser();
    Disconnect(code);
    clearCurrentToken();
  }
  // Told last, once the sign-out is done: an observer may sign in again
  // from its call, and that connect stands.
  untold.posted = true;
  replaceCurrentUser(nullptr);
  tellOwedSignOut();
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
