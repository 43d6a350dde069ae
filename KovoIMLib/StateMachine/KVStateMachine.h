#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "KovoIMLib/StateMachine/KVState.h"
#include "platform/DispatchQueue.h"

namespace kovo {

// An event-driven machine of nested states. `start` and `onEvent` may be
// called from any thread: each queues one job on the machine's serial work
// queue, so jobs run one at a time in posting order; a job reads the current
// state when it runs. `switchTo`, `pushToSubstate` and the pops run at once
// on the caller's thread and belong inside handlers, that is on the work
// queue. Register every state before `start`. A queued job does not keep the
// machine alive: a job whose machine is gone does nothing.
//
// A handler (or a step) that a state lacks counts as answering false, so
// the super state's handler stands in; with no current state a step does
// nothing.
class KVStateMachine : public std::enable_shared_from_this<KVStateMachine> {
 public:
  // `object` is kept weakly for the owner and never read; the work queue is
  // labelled `name`.
  static std::shared_ptr<KVStateMachine> initWithObject(const std::weak_ptr<void>& object,
                                                        const std::string& name);

  // False when a state of that name is registered already (it stays). The
  // first state registered becomes current, without running a handler.
  bool registerState(const std::shared_ptr<KVState>& state);
  void setInitialState(const std::shared_ptr<KVState>& state);

  void start();
  void onEvent(int64_t event, std::shared_ptr<void> object, std::shared_ptr<void> extra);

  // Leaves the current state (its leave handler, with fall-back), makes the
  // target current and enters it (its enter handler, with fall-back). The
  // target need not be registered; it may be the current state itself.
  void switchTo(const std::shared_ptr<KVState>& state);

  // Enters a direct sub-state of the current state: runs only the sub-
  // state's enter handler (its answer ignored). False, running nothing,
  // for any other state.
  bool pushToSubstate(const std::shared_ptr<KVState>& state);
  // Returns to the super state after running only the current state's leave
  // handler. False, running nothing, at a state without super state.
  bool popSubstate();
  // Pops `count` levels; false at the first level that cannot pop (the
  // levels popped before it stay popped). True at once for 0 or less.
  bool popSubstate(int64_t count);

  std::shared_ptr<KVState> currentState() const;
  std::map<std::string, std::shared_ptr<KVState>> states() const;
  const DispatchQueue& workQueue() const { return workQueue_; }
  const std::string& name() const { return name_; }
  std::shared_ptr<void> object() const { return object_.lock(); }

 private:
  KVStateMachine(const std::weak_ptr<void>& object, const std::string& name);

  template <typename Pick, typename... Args>
  void runWithFallBack(const std::shared_ptr<KVState>& state, Pick pick, const Args&... args);

  const std::string name_;
  const std::weak_ptr<void> object_;
  const DispatchQueue workQueue_;

  // State below is protected by mutex_, which is never held while a handler
  // runs: other threads may read the current state while the queue moves it.
  mutable std::mutex mutex_;
  std::shared_ptr<KVState> currentState_;
  std::map<std::string, std::shared_ptr<KVState>> states_;
};

}  // namespace kovo
