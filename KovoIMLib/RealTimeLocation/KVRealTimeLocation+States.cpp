// The share's five states and what each does with each event.
#include <typeinfo>

#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationStatusMessage.h"
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocation.h"
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocationClient.h"
#include "KovoIMLib/StateMachine/KVState.h"
#include "KovoIMLib/StateMachine/KVStateMachine.h"
#include "platform/Log.h"

using kovo::KVState;
using kovo::KVStateMachine;

namespace {

// Casts without checking. The object must hold a KVMessage, which is true for the received events
// the handlers pass here.
const KVMessage& MessageOf(const std::shared_ptr<void>& object) {
  return *std::static_pointer_cast<KVMessage>(object);
}

// Events 3 to 6 always carry a message with a sender (the share drops
// others before posting them).
const std::string& SenderOf(const std::shared_ptr<void>& object) {
  // Dereferences senderUserId unchecked and relies on the rule stated above.
  return *MessageOf(object).senderUserId;
}

// The location a received location content carries, when it is one.
std::optional<kovo::Location> LocationOf(const std::shared_ptr<void>& object) {
  // Returns nullopt for a missing content, for any content KVIsExactly does not accept as a status
  // message, and for a status message without a location.
  const KVMessage& message = MessageOf(object);
  if (!message.content || !KVIsExactly<KVRealTimeLocationStatusMessage>(*message.content)) {
    return std::nullopt;
  }
  return static_cast<const KVRealTimeLocationStatusMessage&>(*message.content).location;
}

// Whether the signed-in user takes part in what the state does with the
// event; such events are ignored while nobody is signed in.
bool NeedsCurrentUser(const std::string& state, int64_t event) {
  // Lists the state and event pairs whose handler uses the signed-in user. For example, QUIT in
  // connectedState removes *me. START_SEND_FAILED in connectedState is left out because
  // handleConnected checks for a user itself.
  switch (event) {
    case LocationShareEvent_START:
    case LocationShareEvent_JOIN:
      return state == "idleState" || state == "incommingState";
    case LocationShareEvent_QUIT:
      return state == "onGoingState" || state == "connectedState";
    case LocationShareEvent_QUIT_RECEIVED:
    case LocationShareEvent_JOIN_SEND_FAILED:
      return state == "connectedState";
    case LocationShareEvent_OWN_LOCATION:
    case LocationShareEvent_REFRESH:
      return state != "idleState";
    default:
      return false;
  }
}

bool IsReceivedEvent(int64_t event) {
  // A range test, so it depends on the received events being declared contiguously from
  // START_RECEIVED to LOCATION_RECEIVED.
  return event >= LocationShareEvent_START_RECEIVED && event <= LocationShareEvent_LOCATION_RECEIVED;
}

}  // namespace

// Answers true when the event is finished with, whether acted on or dropped, and the handler must
// return at once. On false it has set `me` to the current user for the handler. The checks run in
// a fixed order: user ended, share ended, other owner, no user, this user's own device.
bool KVRealTimeLocation::screenEvent(const char* state, int64_t event,
                                     const std::shared_ptr<void>& object,
                                     std::optional<std::string>& me) {
  if (event == LocationShareEvent_USER_ENDED) {
    // USER_ENDED carries a bool for endWithUserOnQueue. It takes effect once, and is absorbed
    // afterwards like every later event.
    if (!ended_) endWithUserOnQueue(*stateMachine_, *std::static_pointer_cast<bool>(object));
    return true;
  }
  if (ended_) {
    KV_LOG("share ended with its user, event %lld ignored in %s", static_cast<long long>(event), state);
    return true;
  }
  me = currentUserId();
  // Made for another user (one made as its user's sign-out or switch was
  // under way): nothing of it acts for the user signed in now.
  if (const std::optional<std::string> owner = this->owner(); owner && me != owner) {
    KV_LOG("share of another user, event %lld ignored in %s", static_cast<long long>(event), state);
    return true;
  }
  if (!me && NeedsCurrentUser(state, event)) {
    KV_LOG("no current user, event %lld ignored in %s", static_cast<long long>(event), state);
    return true;
  }
  // Only received events sent by the signed-in user go on past this point. For example, a
  // LOCATION_RECEIVED from "u1" while `me` is "u1" is swallowed here, so the user never appears as
  // a second participant.
  if (!IsReceivedEvent(event) || !me || SenderOf(object) != *me) return false;
  // The user's other device: its start is shown (or, while a sharing runs
  // here, deleted like any start); it never makes the user a member.
  if (event == LocationShareEvent_START_RECEIVED) {
    // In idle the start is posted but receiveWhileIdle is not called, so the share stays idle.
    if (std::string(state) == "idleState") {
      postReceivedMessage(std::static_pointer_cast<KVMessage>(object), false);
    } else {
      deleteReceivedStart(MessageOf(object));
    }
  }
  KV_LOG("event %lld from this user's other device: no member change",
         static_cast<long long>(event));
  return true;
}

void KVRealTimeLocation::initStateMachine() {
  // initStateMachine must run after the share is owned by a shared_ptr. Otherwise the weak pointer
  // is empty, every handler answers true without acting, and every step does nothing.
  std::weak_ptr<KVRealTimeLocation> weak = weak_from_this();
  // Handlers reach the share weakly: the share owns the machine, which owns
  // the states and their handlers.
  auto handler = [weak](bool (KVRealTimeLocation::*handle)(KVStateMachine&, int64_t,
                                                           const std::shared_ptr<void>&)) {
    // Adapts a member handler to the state's handler signature and ignores the fourth argument.
    // Once the share is gone, every event counts as handled.
    return [weak, handle](KVStateMachine& machine, int64_t event, const std::shared_ptr<void>& object,
                          const std::shared_ptr<void>&) {
      std::shared_ptr<KVRealTimeLocation> self = weak.lock();
      return self ? ((*self).*handle)(machine, event, object) : true;
    };
  };
  // Wraps an entry or exit action, and gives the machine the fixed answer whether or not the share
  // still exists.
  auto step = [weak](void (*run)(KVRealTimeLocation&), bool answer) {
    return [weak, run, answer](KVStateMachine&) {
      if (std::shared_ptr<KVRealTimeLocation> self = weak.lock()) run(*self);
      return answer;
    };
  };

  idleState_ = KVState::stateWithName(
      "idleState",
      step(
          [](KVRealTimeLocation& self) {
            KV_LOG("enter idleState");
            self.notifyLocationshareStatusChange(RealTimeLocationStatus_IDLE);
          },
          true),
      handler(&KVRealTimeLocation::handleIdle),
      step([](KVRealTimeLocation&) { KV_LOG("leave idleState"); }, true));

  // End is idle with a different entry: its handlers answer false, so
  // idle's run as well.
  endState_ = KVState::stateWithName(
      "endState",
      step(
          [](KVRealTimeLocation& self) {
            // Entering end writes the finished message and stops location updates and the refresh
            // timer.
            KV_LOG("enter endState");
            self.insertFinishedMessage();
            self.stopUpdateLocation();
            self.stopRefreshTimer();
          },
          false),
      [](KVStateMachine&, int64_t, const std::shared_ptr<void>&, const std::shared_ptr<void>&) {
        return false;
      },
      [](KVStateMachine&) { return false; });

  // Registered as "onGoingState", which is the name handleOutgoing passes to screenEvent. That
  // name, not the field's, is what NeedsCurrentUser compares.
  outGoingState_ = KVState::stateWithName(
      "onGoingState",
      step(
          [](KVRealTimeLocation& self) {
            self.startUpdateLoaction();
            self.startRefreshTimer();
            self.notifyLocationshareStatusChange(RealTimeLocationStatus_OUTGOING);
          },
          true),
      handler(&KVRealTimeLocation::handleOutgoing), [](KVStateMachine&) { return true; });

  connectedState_ = KVState::stateWithName(
      "connectedState",
      step(
          [](KVRealTimeLocation& self) {
            self.startUpdateLoaction();
            self.startRefreshTimer();
            self.notifyLocationshareStatusChange(RealTimeLocationStatus_CONNECTED);
            // Sends the user's position straight away, so the others see it without waiting for
            // the refresh timer.
            self.sendLocationMessage();
          },
          true),
      handler(&KVRealTimeLocation::handleConnected), [](KVStateMachine&) { return true; });

  incommingState_ = KVState::stateWithName(
      "incommingState",
      step(
          [](KVRealTimeLocation& self) {
            // Incoming stops the user's own location updates but keeps the refresh timer, which
            // drives checkParticipantStatus.
            self.stopUpdateLocation();
            self.startRefreshTimer();
            self.notifyLocationshareStatusChange(RealTimeLocationStatus_INCOMING);
          },
          true),
      handler(&KVRealTimeLocation::handleIncoming),
      step([](KVRealTimeLocation&) { KV_LOG("leave incomming state"); }, true));

  // End nests under idle, so end falls through to idle's handling as described above. All states
  // are registered before start().
  idleState_->addSubState(endState_);
  stateMachine_ = KVStateMachine::initWithObject(std::weak_ptr<void>(), "kv_location_share_name");
  stateMachine_->registerState(idleState_);
  stateMachine_->registerState(endState_);
  stateMachine_->registerState(incommingState_);
  stateMachine_->registerState(outGoingState_);
  stateMachine_->registerState(connectedState_);
  stateMachine_->start();
}

void KVRealTimeLocation::receiveWhileIdle(KVStateMachine& machine, const KVMessage& message) {
  // The sender is present because screenEvent has already required one for received events.
  const std::string& sender = *message.senderUserId;
  if (message.content && KVIsExactly<KVRealTimeLocationStatusMessage>(*message.content)) {
    const auto& status = static_cast<const KVRealTimeLocationStatusMessage&>(*message.content);
    if (status.location) updateLocation(*status.location, sender, false);
  }
  addParticipant(sender, true);
  // The sender's location is recorded first, when the message carries one, and then the sender is
  // added before switching to incoming.
  machine.switchTo(incommingState_);
}

bool KVRealTimeLocation::handleIdle(KVStateMachine& machine, int64_t event,
                                    const std::shared_ptr<void>& object) {
  std::optional<std::string> me;
  if (screenEvent("idleState", event, object, me)) return true;
  switch (event) {
    case LocationShareEvent_START:
    case LocationShareEvent_JOIN:
      if (!sendStartMessage()) {
        // Nothing went out: the start fails and the share stays idle.
        notifyStartFailed(0);
        return true;
      }
      // `me` is set here because screenEvent drops START and JOIN in idle when nobody is signed
      // in.
      addParticipant(*me, true);
      machine.switchTo(outGoingState_);
      return true;
    case LocationShareEvent_START_RECEIVED:
      postReceivedMessage(std::static_pointer_cast<KVMessage>(object), false);
      receiveWhileIdle(machine, MessageOf(object));
      return true;
    case LocationShareEvent_JOIN_RECEIVED:
    case LocationShareEvent_LOCATION_RECEIVED:
      receiveWhileIdle(machine, MessageOf(object));
      return true;
    case LocationShareEvent_OWN_LOCATION:
      // A location fix or a timer tick that arrives while idle is left over from a finished share,
      // so its source is stopped.
      stopUpdateLocation();
      return true;
    case LocationShareEvent_START_SEND_FAILED:
      notifyStartFailed(*std::static_pointer_cast<int64_t>(object));
      return true;
    case LocationShareEvent_REFRESH:
      stopRefreshTimer();
      return true;
    default: {
      std::shared_ptr<KVState> current = machine.currentState();
      KV_LOG("unhandled event %lld in state %s", static_cast<long long>(event),
             current ? current->name().c_str() : "(null)");
      // Only idle answers false for an unhandled event. The other handlers always answer true.
      return false;
    }
  }
}

bool KVRealTimeLocation::handleOutgoing(KVStateMachine& machine, int64_t event,
                                        const std::shared_ptr<void>& object) {
  std::optional<std::string> me;
  if (screenEvent("onGoingState", event, object, me)) return true;
  switch (event) {
    case LocationShareEvent_START:
    case LocationShareEvent_JOIN:
      KV_LOG("already started");
      break;
    case LocationShareEvent_QUIT:
      // Quitting an outgoing share ends it, since nobody else has joined.
      sendQuitMessage();
      removeParticipant(*me, true);
      machine.switchTo(endState_);
      break;
    case LocationShareEvent_START_RECEIVED:
    case LocationShareEvent_JOIN_RECEIVED:
      // A start received while sharing is deleted, and its sender joins the share.
      if (event == LocationShareEvent_START_RECEIVED) deleteReceivedStart(MessageOf(object));
      addParticipant(SenderOf(object), true);
      machine.switchTo(connectedState_);
      break;
    case LocationShareEvent_LOCATION_RECEIVED:
      addParticipant(SenderOf(object), true);
      // The sender is added before the location update, and the share becomes connected even when
      // the message carries no location.
      if (auto location = LocationOf(object)) updateLocation(*location, SenderOf(object), true);
      machine.switchTo(connectedState_);
      break;
    case LocationShareEvent_OWN_LOCATION:
      updateLocation(*std::static_pointer_cast<kovo::Location>(object), *me, true);
      break;
    case LocationShareEvent_START_SEND_FAILED:
      // A failed start is reported with the code carried by the event, and then the share ends. A
      // failed join ends it without a report.
      notifyStartFailed(*std::static_pointer_cast<int64_t>(object));
      machine.switchTo(endState_);
      break;
    case LocationShareEvent_JOIN_SEND_FAILED:
      machine.switchTo(endState_);
      break;
    case LocationShareEvent_REFRESH:
      // Each tick resends the user's location and then checks the participants.
      sendLocationMessage();
      checkParticipantStatus();
      break;
    case LocationShareEvent_OWN_LOCATION_FAILED:
      notifyFailUpdateLocation(*std::static_pointer_cast<std::string>(object));
      break;
    default:
      KV_LOG("unhandled event %lld for state onGoingState state", static_cast<long long>(event));
      break;
  }
  return true;
}

bool KVRealTimeLocation::handleConnected(KVStateMachine& machine, int64_t event,
                                         const std::shared_ptr<void>& object) {
  std::optional<std::string> me;
  if (screenEvent("connectedState", event, object, me)) return true;
  switch (event) {
    case LocationShareEvent_START:
      KV_LOG("already started");
      break;
    case LocationShareEvent_QUIT:
      sendQuitMessage();
      removeParticipant(*me, true);
      // Quitting a connected share only drops the user. Others are still sharing, so the share
      // becomes incoming, not end.
      machine.switchTo(incommingState_);
      break;
    case LocationShareEvent_START_RECEIVED:
    case LocationShareEvent_JOIN_RECEIVED:
      if (event == LocationShareEvent_START_RECEIVED) deleteReceivedStart(MessageOf(object));
      addParticipant(SenderOf(object), true);
      // A newcomer gets the user's position straight away.
      sendLocationMessage();
      break;
    case LocationShareEvent_QUIT_RECEIVED: {
      const std::string& sender = SenderOf(object);
      removeParticipant(sender, true);
      removeLocation(sender);
      // For example, participants {"me","u2"} become {"me"} when u2 quits, and the share goes back
      // to waiting in onGoingState. The comparison needs exactly one entry, equal to `me`.
      if (getParticipants() == std::vector<std::string>{*me}) machine.switchTo(outGoingState_);
      break;
    }
    case LocationShareEvent_LOCATION_RECEIVED:
      // The user's location is sent back only when addParticipant answers true.
      if (addParticipant(SenderOf(object), true)) sendLocationMessage();
      if (auto location = LocationOf(object)) updateLocation(*location, SenderOf(object), true);
      break;
    case LocationShareEvent_OWN_LOCATION:
      updateLocation(*std::static_pointer_cast<kovo::Location>(object), *me, true);
      break;
    case LocationShareEvent_START_SEND_FAILED:
      notifyStartFailed(*std::static_pointer_cast<int64_t>(object));
      // Without a user only the failure report happens. With one, the case continues into the
      // JOIN_SEND_FAILED path: drop the user and become incoming.
      if (!me) {
        KV_LOG("no current user, event %lld ignored in connectedState",
               static_cast<long long>(LocationShareEvent_JOIN_SEND_FAILED));
        break;
      }
      [[fallthrough]];
    case LocationShareEvent_JOIN_SEND_FAILED:
      removeParticipant(*me, true);
      machine.switchTo(incommingState_);
      break;
    case LocationShareEvent_REFRESH:
      sendLocationMessage();
      checkParticipantStatus();
      break;
    case LocationShareEvent_OWN_LOCATION_FAILED:
      notifyFailUpdateLocation(*std::static_pointer_cast<std::string>(object));
      break;
    default:
      KV_LOG("unhandled event %lld for state connectedState state", static_cast<long long>(event));
      break;
  }
  return true;
}

bool KVRealTimeLocation::handleIncoming(KVStateMachine& machine, int64_t event,
                                        const std::shared_ptr<void>& object) {
  std::optional<std::string> me;
  if (screenEvent("incommingState", event, object, me)) return true;
  switch (event) {
    case LocationShareEvent_START:
    case LocationShareEvent_JOIN:
      // A join the library refused leaves the user out, as a failed one does.
      if (!sendJoinMessage()) break;
      addParticipant(*me, true);
      machine.switchTo(connectedState_);
      break;
    case LocationShareEvent_START_RECEIVED:
    case LocationShareEvent_JOIN_RECEIVED:
      if (event == LocationShareEvent_START_RECEIVED) deleteReceivedStart(MessageOf(object));
      addParticipant(SenderOf(object), true);
      break;
    // For example, {"u2"} becomes empty when u2 quits, and the share ends.
    case LocationShareEvent_QUIT_RECEIVED: {
      const std::string& sender = SenderOf(object);
      removeParticipant(sender, true);
      removeLocation(sender);
      if (getParticipants().empty()) machine.switchTo(endState_);
      break;
    }
    case LocationShareEvent_LOCATION_RECEIVED:
      addParticipant(SenderOf(object), true);
      if (auto location = LocationOf(object)) updateLocation(*location, SenderOf(object), false);
      break;
    case LocationShareEvent_OWN_LOCATION:
      // A fix that arrives after entering incoming is still recorded, and then updates stop, as
      // the entry of incoming intends.
      updateLocation(*std::static_pointer_cast<kovo::Location>(object), *me, false);
      stopUpdateLocation();
      break;
    case LocationShareEvent_START_SEND_FAILED:
      notifyStartFailed(*std::static_pointer_cast<int64_t>(object));
      break;
    case LocationShareEvent_REFRESH:
      // The user is not sharing here, so a tick only checks the participants and sends nothing.
      checkParticipantStatus();
      break;
    default:
      KV_LOG("unhandled event");
      break;
  }
  return true;
}
