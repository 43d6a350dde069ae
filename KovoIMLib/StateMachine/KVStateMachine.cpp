/*
 * Runs a machine's state handlers. start and onEvent post jobs to the serial work queue, and each
 * job runs the current state's enter or event handler through runWithFallBack. switchTo,
 * pushToSubstate and popSubstate change the current state directly and call the leave and enter
 * handlers themselves. currentState_ and states_ are only touched under mutex_, and every handler
 * call happens with the lock released, so a handler may read or switch the current state without
 * deadlocking.
 */
#include "KovoIMLib/StateMachine/KVStateMachine.h"

#include "platform/Log.h"

namespace kovo {
namespace {

// Used only for logging; gives "(null)" when there is no state. The pointer stays valid only while
// the state and its name are unchanged.
const char* NameOf(const std::shared_ptr<KVState>& state) {
  return state ? state->name().c_str() : "(null)";
}

// Plain function pickers let runWithFallBack take the handler of one kind from a state and then
// from its super state with the same code.
const KVState::EnterBlock& PickEnter(const KVState& s) { return s.enterBlock(); }
const KVState::LeaveBlock& PickLeave(const KVState& s) { return s.leaveBlock(); }
const KVState::EventHandlerBlock& PickEvent(const KVState& s) { return s.eventHandlerBlock(); }

}  // namespace

// The constructor is private so every machine is owned by a shared_ptr; without one,
// weak_from_this in start and onEvent would be empty and every queued job would do nothing.
std::shared_ptr<KVStateMachine> KVStateMachine::initWithObject(const std::weak_ptr<void>& object,
                                                               const std::string& name) {
  return std::shared_ptr<KVStateMachine>(new KVStateMachine(object, name));
}

KVStateMachine::KVStateMachine(const std::weak_ptr<void>& object, const std::string& name)
    : name_(name), object_(object), workQueue_(name) {}

// Runs the state's handler of one kind and, when it answers false or is
// missing, the super state's handler of that kind (whose answer is not
// looked at). Handlers are copied first: a handler may replace itself.
template <typename Pick, typename... Args>
void KVStateMachine::runWithFallBack(const std::shared_ptr<KVState>& state, Pick pick,
                                     const Args&... args) {
  if (!state) return;
  auto own = pick(*state);
  if (own && own(*this, args...)) return;
  // The parent is held in a local so it stays alive while its handler runs, even if the child's
  // handler has just unlinked it.
  std::shared_ptr<KVState> parent = state->superState();
  if (!parent) return;
  auto fallBack = pick(*parent);
  if (fallBack) fallBack(*this, args...);
}

// The duplicate check and the "first" test share one lock, so two threads registering at once
// cannot both become initial. setInitialState runs after the lock is released because it takes the
// same non-recursive mutex.
bool KVStateMachine::registerState(const std::shared_ptr<KVState>& state) {
  if (!state) return false;
  bool first;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!states_.emplace(state->name(), state).second) return false;
    first = states_.size() == 1;
  }
  if (first) setInitialState(state);
  return true;
}

void KVStateMachine::setInitialState(const std::shared_ptr<KVState>& state) {
  std::lock_guard<std::mutex> lock(mutex_);
  currentState_ = state;
}

std::shared_ptr<KVState> KVStateMachine::currentState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentState_;
}

// Returns a copy, so callers can iterate it without holding the lock.
std::map<std::string, std::shared_ptr<KVState>> KVStateMachine::states() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return states_;
}

void KVStateMachine::start() {
  std::weak_ptr<KVStateMachine> weak = weak_from_this();
  workQueue_.async([weak] {
    std::shared_ptr<KVStateMachine> self = weak.lock();
    if (!self) return;
    // The current state is read when the job runs, not when start was called, so a state set in
    // between is the one entered.
    self->runWithFallBack(self->currentState(), PickEnter);
  });
}

void KVStateMachine::onEvent(int64_t event, std::shared_ptr<void> object,
                             std::shared_ptr<void> extra) {
  std::weak_ptr<KVStateMachine> weak = weak_from_this();
  // object and extra are moved into the job and stay alive until it has run, even if the caller
  // drops them.
  workQueue_.async([weak, event, object = std::move(object), extra = std::move(extra)] {
    std::shared_ptr<KVStateMachine> self = weak.lock();
    if (!self) return;
    std::shared_ptr<KVState> state = self->currentState();
    // With no current state the event is dropped without logging.
    if (!state) return;
    KV_LOG("state %s handle event %lld", state->name().c_str(), static_cast<long long>(event));
    self->runWithFallBack(state, PickEvent, event, object, extra);
  });
}

// The leave handler runs while the old state is still current, and the enter handler runs after
// the change. For a switch from A to A, A's leave handler runs and then A's enter handler.
void KVStateMachine::switchTo(const std::shared_ptr<KVState>& state) {
  std::shared_ptr<KVState> leaving = currentState();
  KV_LOG("leave state %s ", NameOf(leaving));
  runWithFallBack(leaving, PickLeave);
  setInitialState(state);
  KV_LOG("to state %s ", NameOf(state));
  runWithFallBack(state, PickEnter);
}

// The enter handler runs before the change, so inside it currentState() is still the parent. With
// A current and B's super state A, this succeeds; for C under B it returns false.
bool KVStateMachine::pushToSubstate(const std::shared_ptr<KVState>& state) {
  std::shared_ptr<KVState> current = currentState();
  if (!state || !current || state->superState() != current) return false;
  if (KVState::EnterBlock enter = state->enterBlock()) enter(*this);
  setInitialState(state);
  return true;
}

bool KVStateMachine::popSubstate() {
  std::shared_ptr<KVState> current = currentState();
  if (!current || !current->superState()) return false;
  // The leave handler sees the child as still current.
  if (KVState::LeaveBlock leave = current->leaveBlock()) leave(*this);
  setInitialState(current->superState());
  return true;
}

bool KVStateMachine::popSubstate(int64_t count) {
  // For example, with count 3 and only two levels above the current state, two pops succeed and
  // the third returns false, leaving the root current.
  for (int64_t i = 0; i < count; ++i) {
    if (!popSubstate()) return false;
  }
  return true;
}

}  // namespace kovo
