#include "KovoIMLib/StateMachine/KVState.h"

#include <unordered_set>

#include "platform/Log.h"

namespace kovo {

std::shared_ptr<KVState> KVState::stateWithName(const std::string& name, EnterBlock enter,
                                                EventHandlerBlock eventHandler,
                                                LeaveBlock leave) {
  auto state = std::make_shared<KVState>();
  state->enterBlock_ = std::move(enter);
  state->eventHandlerBlock_ = std::move(eventHandler);
  state->leaveBlock_ = std::move(leave);
  state->name_ = name;
  return state;
}

void KVState::addSubState(const std::shared_ptr<KVState>& sub) {
  if (!sub) return;
  std::shared_ptr<KVState> previous = sub->superState_;
  sub->superState_ = shared_from_this();
  // The walk remembers where it has been, so a chain that was made
  // circular through setSuperState still ends.
  std::unordered_set<const KVState*> seen;
  for (const KVState* state = this; state && seen.insert(state).second;
       state = state->superState_.get()) {
    if (state == sub.get()) {
      KV_LOG("error, cycle sbuState");
      // Kept, the link would make the states own each other in a ring.
      sub->superState_ = std::move(previous);
      return;
    }
  }
}

}  // namespace kovo
