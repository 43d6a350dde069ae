#include "KovoIMLib/KVConnectAckListener.h"

#include <utility>

#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVListenerAdapter.h"
#include "core/client/KovoCloudApi.h"
#include "platform/DispatchQueue.h"

// --- Attempt ---------------------------------------------------------------------

std::optional<KVConnectAckListener::Callbacks> KVConnectAckListener::Attempt::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(callbacks_, std::nullopt);
}

bool KVConnectAckListener::Attempt::unanswered() {
  std::lock_guard<std::mutex> lock(mutex_);
  return callbacks_.has_value();
}

void KVConnectAckListener::Attempt::refuse(KVErrorCode code) {
  std::optional<Callbacks> blocks = take();
  if (blocks && blocks->error) {
    kovo::DispatchQueue::global().async([error = std::move(blocks->error), code] { error(code); });
  }
}

// --- The adapter -----------------------------------------------------------------

void KVConnectAckListener::OnConnectAck(int32_t status, const char* text) {
  std::optional<std::string> copied = KVTextFromCore(text);
  uint64_t login;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    login = answering_;
  }
  if (std::shared_ptr<KVIMClient> facade = client_.lock()) {
    facade->answerLogin(login, status, std::move(copied));
  }
}

uint64_t KVConnectAckListener::numberLogin(std::shared_ptr<Attempt> attempt) {
  attempt_ = std::move(attempt);
  latest_ = ++numbered_;
  latestGaveUp_ = false;
  return latest_;
}

uint64_t KVConnectAckListener::beginConnect(const std::function<bool()>& take, Callbacks callbacks) {
  std::shared_ptr<Attempt> overtaken;
  uint64_t login;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!take()) return 0;
    overtaken = attempt_;
    login = numberLogin(std::make_shared<Attempt>(std::move(callbacks)));
    connect_ = login;
  }
  // Answered already, as a rule; one whose answer was still being told
  // (a connect made from its sign-in) ends unanswered otherwise.
  if (overtaken) overtaken->refuse(kKVConnectRefused);
  return login;
}

uint64_t KVConnectAckListener::beginReconnect(const std::function<bool()>& take,
                                              std::function<void(const std::string&)> success,
                                              std::function<void(KVErrorCode)> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!take()) return 0;
  std::shared_ptr<Attempt> attempt = attempt_;
  // Still unanswered: the reconnect answers it. The check and the carry
  // are one step with the numbering, which nothing answers meanwhile.
  if (!attempt || !attempt->unanswered()) {
    attempt = std::make_shared<Attempt>(Callbacks{std::move(success), std::move(error), nullptr});
  }
  return numberLogin(std::move(attempt));
}

void KVConnectAckListener::end(const std::function<void()>& mark) {
  std::shared_ptr<Attempt> ended;
  {
    // Marked before waiting for a ConnectTo under way: its answer, heard
    // meanwhile, is nobody's.
    std::lock_guard<std::mutex> lock(mutex_);
    mark();
    latest_ = ++numbered_;
    lastEnd_ = latest_;
    latestGaveUp_ = false;
    connect_ = 0;
    answering_ = 0;
    answeringDevice_.reset();
    answeringToken_.reset();
    ended = std::exchange(attempt_, nullptr);
  }
  // No earlier login's ConnectTo begins from here on (connectIfLatest finds
  // it no longer the latest); the one under way has returned once this is
  // taken.
  { std::lock_guard<std::mutex> connecting(connectMutex_); }
  if (ended) ended->refuse(kKVConnectRefused);
}

bool KVConnectAckListener::whileLatest(uint64_t login, const std::function<void()>& step) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (login == 0 || login != latest_) return false;
  step();
  return true;
}

uint64_t KVConnectAckListener::answering() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answering_;
}

uint64_t KVConnectAckListener::latestMade() const {
  if (!latestGaveUp_) return latest_;
  // No login before the latest can connect any more (only the latest
  // makes its ConnectTo): the connection there is, made since the last
  // sign-out, or that sign-out.
  return answering_ != 0 ? answering_ : lastEnd_;
}

bool KVConnectAckListener::whileNoneSince(uint64_t login, const std::function<void()>& step) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (login != latestMade()) return false;
  step();
  return true;
}

bool KVConnectAckListener::giveUp(uint64_t login, const std::function<void()>& step) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (login == 0 || login != latest_) return false;
  step();
  latestGaveUp_ = true;
  return true;
}

void KVConnectAckListener::locked(const std::function<void()>& step) {
  std::lock_guard<std::mutex> lock(mutex_);
  step();
}

bool KVConnectAckListener::whileSignInStands(uint64_t login,
                                             const std::function<void(bool latest)>& step) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (login == 0 || connect_ == 0 || login < connect_) return false;
  step(login == latest_);
  return true;
}

bool KVConnectAckListener::connectIfLatest(uint64_t login, const std::optional<std::string>& token,
                                           const std::string& deviceId) {
  std::lock_guard<std::mutex> connecting(connectMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (login == 0 || login != latest_) return false;
    // The transport may go on with the connection an earlier ConnectTo made
    // with the same token (one still connecting, or signed in moments ago):
    // its CONNECT named the device of then.
    if (!answeringToken_ || answeringToken_ != token) answeringDevice_ = deviceId;
    answering_ = login;
    answeringToken_ = token;
  }
  // The core never calls the application from inside ConnectTo (an answer
  // given there only reaches OnConnectAck, which hops): no callback runs
  // while connectMutex_ is held.
  ConnectTo(token ? token->c_str() : nullptr, this);
  return true;
}

void KVConnectAckListener::forgetConnection() {
  std::lock_guard<std::mutex> lock(mutex_);
  answeringToken_.reset();
}

std::shared_ptr<KVConnectAckListener::Attempt> KVConnectAckListener::attemptOf(uint64_t login) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (login == 0 || login != latest_) return nullptr;
  return attempt_;
}

std::optional<std::string> KVConnectAckListener::deviceOf(uint64_t login) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (login == 0 || login != answering_) return std::nullopt;
  return answeringDevice_;
}
