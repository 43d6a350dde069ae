#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kovo {

class KVStateMachine;

// One named state of a KVStateMachine with its enter, event and leave
// handlers. A handler answers true when it has handled the call; false asks
// the super state's handler of the same kind to run as well (one level
// only). A state is set up before its machine starts and is then used only
// on that machine's queue; nothing here locks.
class KVState : public std::enable_shared_from_this<KVState> {
 public:
  using EnterBlock = std::function<bool(KVStateMachine& machine)>;
  using LeaveBlock = std::function<bool(KVStateMachine& machine)>;
  using EventHandlerBlock =
      std::function<bool(KVStateMachine& machine, int64_t event,
                         const std::shared_ptr<void>& object, const std::shared_ptr<void>& extra)>;

  static std::shared_ptr<KVState> stateWithName(const std::string& name, EnterBlock enter,
                                                EventHandlerBlock eventHandler,
                                                LeaveBlock leave);

  // Makes this state the super state of `sub`. A link that would close a
  // cycle is logged and withdrawn: `sub` keeps the super state it had.
  void addSubState(const std::shared_ptr<KVState>& sub);

  const EnterBlock& enterBlock() const { return enterBlock_; }
  void setEnterBlock(EnterBlock block) { enterBlock_ = std::move(block); }
  const EventHandlerBlock& eventHandlerBlock() const { return eventHandlerBlock_; }
  void setEventHandlerBlock(EventHandlerBlock block) { eventHandlerBlock_ = std::move(block); }
  const LeaveBlock& leaveBlock() const { return leaveBlock_; }
  void setLeaveBlock(LeaveBlock block) { leaveBlock_ = std::move(block); }

  const std::string& name() const { return name_; }
  void setName(const std::string& name) { name_ = name; }

  // The enclosing state, owned by the child.
  const std::shared_ptr<KVState>& superState() const { return superState_; }
  void setSuperState(std::shared_ptr<KVState> state) { superState_ = std::move(state); }

  // A back-reference the owner may set; the machine neither sets nor reads
  // it.
  std::shared_ptr<KVStateMachine> stateMachine() const { return stateMachine_.lock(); }
  void setStateMachine(const std::shared_ptr<KVStateMachine>& machine) { stateMachine_ = machine; }

 private:
  EnterBlock enterBlock_;
  EventHandlerBlock eventHandlerBlock_;
  LeaveBlock leaveBlock_;
  std::string name_;
  std::shared_ptr<KVState> superState_;
  std::weak_ptr<KVStateMachine> stateMachine_;
};

}  // namespace kovo
