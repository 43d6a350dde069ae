/*
 * Tests a state machine whose states carry enter, event and leave handlers that run as jobs on the
 * machine's own serial work queue. The fixture sends log lines into one trace, with their location
 * prefix cut off. It builds states whose handlers write "name.kind" entries into a second trace
 * and return preset answers. Each test registers states, then starts the machine, posts events or
 * switches states. It drains the queue with an empty sync job before reading the traces, because
 * handlers run later on the queue. Sub/super links between states decide which handler stands in
 * when a state's own handler answers false or is missing.
 */
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KovoIMLib/StateMachine/KVState.h"
#include "KovoIMLib/StateMachine/KVStateMachine.h"
#include "platform/Log.h"
#include "tests/platform/Trace.h"

namespace kovo {
namespace {

// Answers of one state's handlers.
struct Answers {
  // Each field is what the matching handler returns; makeState captures a copy, so changing an
  // Answers value after the state is made has no effect.
  bool enter = true;
  bool event = true;
  bool leave = true;
};

class StateMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink is installed before each test so every log line written during it reaches logs_;
    // TearDown removes it so later logging cannot reach a destroyed fixture.
    SetLogSinkForTesting([this](std::string_view line) {
      // Only the text after "[file:(line)] ".
      size_t at = line.find("] ");
      // If no "] " is found the whole line is kept; for example "[a.cpp:(3)] state sub handle
      // event 7" becomes "state sub handle event 7".
      logs_.add(std::string(at == std::string_view::npos ? line : line.substr(at + 2)));
    });
  }
  void TearDown() override { SetLogSinkForTesting(nullptr); }

  // A state whose handlers record "name.kind" (events with their number and
  // the object and extra they got) and answer as told.
  std::shared_ptr<KVState> makeState(const std::string& name, Answers answers = {}) {
    // The handlers capture this, so a state made here must not run after the fixture is gone; name
    // and answers are captured by value.
    return KVState::stateWithName(
        name,
        [this, name, answers](KVStateMachine&) {
          calls_.add(name + ".enter");
          return answers.enter;
        },
        [this, name, answers](KVStateMachine&, int64_t event, const std::shared_ptr<void>& object,
                              const std::shared_ptr<void>& extra) {
          // "+o" and "+x" are added only when the pointer is the fixture's own object_ or extra_,
          // so "sub.event7+o+x" shows both were passed through unchanged, and null pointers add
          // neither.
          calls_.add(name + ".event" + std::to_string(event) + (object == object_ ? "+o" : "") +
                     (extra == extra_ ? "+x" : ""));
          return answers.event;
        },
        [this, name, answers](KVStateMachine&) {
          calls_.add(name + ".leave");
          return answers.leave;
        });
  }

  // Waits until every job queued so far on the machine has run.
  void drain() { machine_->workQueue().sync([] {}); }

  // Runs `step` on the machine's queue, as handlers do.
  template <typename Step>
  auto onQueue(Step step) {
    // The result is value-initialised, so the step's return type needs a default constructor; the
    // tests' steps return int or bool.
    decltype(step()) result{};
    // sync blocks until the job has run, so result is set before it is returned and the
    // by-reference captures stay valid.
    machine_->workQueue().sync([&] { result = step(); });
    return result;
  }

  // A fresh machine for each test, with no owning object; its work queue takes the given name as
  // its label, which the first test checks.
  std::shared_ptr<KVStateMachine> machine_ =
      KVStateMachine::initWithObject(std::weak_ptr<void>(), "kv_location_share_name");
  // object_ and extra_ are separate allocations used only for pointer identity in the event trace.
  std::shared_ptr<void> object_ = std::make_shared<int>(1);
  std::shared_ptr<void> extra_ = std::make_shared<int>(2);
  Trace calls_;
  Trace logs_;
};

TEST_F(StateMachineTest, FirstRegisteredStateIsCurrentAndStartEntersItOnTheWorkQueue) {
  auto idle = makeState("idle");
  auto other = makeState("outgoing");
  std::string startQueue;
  idle->setEnterBlock([&](KVStateMachine&) {
    // The label is read while the handler runs, to show that enter runs on the work queue and not
    // on the test's thread.
    startQueue = DispatchQueue::current().label();
    calls_.add("idle.enter");
    return true;
  });
  EXPECT_TRUE(machine_->registerState(idle));
  EXPECT_TRUE(machine_->registerState(other));
  // A duplicate name is refused and the first state is kept, which the at("idle") check below
  // confirms.
  EXPECT_FALSE(machine_->registerState(makeState("idle"))) << "a second state of a name";
  EXPECT_EQ(machine_->states().at("idle"), idle);
  EXPECT_EQ(machine_->states().size(), 2u);
  EXPECT_EQ(machine_->currentState(), idle);
  EXPECT_EQ(machine_->workQueue().label(), "kv_location_share_name");
  EXPECT_TRUE(calls_.take().empty()) << "registration runs no handler";

  machine_->start();
  // start only queues the enter job, so the queue must be drained before the trace holds it.
  drain();
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"idle.enter"}));
  EXPECT_EQ(startQueue, "kv_location_share_name");
}

// The cases trace the fallback. With true, handling stops at sub. With false, super is asked once.
// When super also answers false, grand is still not asked, so fallback goes up one level only.
TEST_F(StateMachineTest, EventFallsBackExactlyOneLevel) {
  struct Case {
    const char* label;
    bool subAnswer;
    bool superAnswer;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"sub handles it", true, true, {"sub.event7+o+x"}},
      {"super stands in", false, true, {"sub.event7+o+x", "super.event7+o+x"}},
      {"grand-super never asked", false, false, {"sub.event7+o+x", "super.event7+o+x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets a new machine so the earlier case's current state and queued work cannot
    // carry over.
    machine_ = KVStateMachine::initWithObject(std::weak_ptr<void>(), "m");
    auto grand = makeState("grand");
    auto super = makeState("super", Answers{true, c.superAnswer, true});
    auto sub = makeState("sub", Answers{true, c.subAnswer, true});
    grand->addSubState(super);
    super->addSubState(sub);
    // Only sub is registered, so it is current; super and grand are reached only through the
    // superState links.
    machine_->registerState(sub);
    machine_->onEvent(7, object_, extra_);
    drain();
    EXPECT_EQ(calls_.take(), c.expected);
    // There is one log line per event, naming the state that first received it, whatever the
    // fallback did.
    EXPECT_EQ(logs_.take(), (std::vector<std::string>{"state sub handle event 7"}));
  }
  // A state without super state that answers false: nothing further.
  machine_ = KVStateMachine::initWithObject(std::weak_ptr<void>(), "m");
  machine_->registerState(makeState("alone", Answers{true, false, true}));
  // Null object and extra add no +o or +x suffix, so the entry is just "alone.event1".
  machine_->onEvent(1, nullptr, nullptr);
  drain();
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"alone.event1"}));
}

TEST_F(StateMachineTest, EventsRunInPostingOrderAndReachTheStateCurrentWhenTheyRun) {
  auto a = makeState("a");
  auto b = makeState("b");
  a->setEventHandlerBlock([&](KVStateMachine& m, int64_t event, const std::shared_ptr<void>&,
                              const std::shared_ptr<void>&) {
    calls_.add("a.event" + std::to_string(event));
    if (event == 1) {
      // Posted from inside a handler, this event goes behind event 2, which was already queued;
      // that is why b.event3 comes last in the expected list.
      m.onEvent(3, nullptr, nullptr);  // queued behind what is queued already
      // switchTo runs at once inside the handler, so a.leave and b.enter are recorded before
      // a.event1-end.
      m.switchTo(b);
      calls_.add("a.event1-end");
    }
    return true;
  });
  machine_->registerState(a);
  machine_->registerState(b);
  // Posted from a block of the queue, so that all three are queued before
  // the first runs.
  machine_->workQueue().sync([&] {
    // Posting from within one queue job puts start's enter, event 1 and event 2 in the queue
    // before any of them runs.
    machine_->start();
    machine_->onEvent(1, nullptr, nullptr);
    machine_->onEvent(2, object_, extra_);
  });
  drain();
  drain();  // event 3 may have been queued behind the first barrier
  EXPECT_EQ(calls_.take(),
            (std::vector<std::string>{"a.enter", "a.event1", "a.leave", "b.enter", "a.event1-end",
                                      "b.event2+o+x", "b.event3"}));
  EXPECT_EQ(machine_->currentState(), b);
}

TEST_F(StateMachineTest, EventsFromTwoThreadsAreHandledOneAtATimeEachThreadInOrder) {
  auto idle = makeState("idle");
  auto busy = makeState("busy");
  std::vector<int64_t> seen;  // touched only on the work queue
  // Plain ints are enough because handlers run only on the serial work queue; a nonzero inside on
  // entry would mean two handlers overlapped.
  int inside = 0;
  int overlaps = 0;
  auto handler = [&](KVStateMachine& m, int64_t event, const std::shared_ptr<void>&,
                     const std::shared_ptr<void>&) {
    if (inside++ != 0) overlaps++;
    seen.push_back(event);
    // Each event flips the state, so every event meets the other state.
    m.switchTo(m.currentState() == idle ? busy : idle);
    inside--;
    return true;
  };
  idle->setEventHandlerBlock(handler);
  busy->setEventHandlerBlock(handler);
  machine_->registerState(idle);
  machine_->registerState(busy);
  machine_->start();
  // Thread 0 posts 0..299 and thread 1 posts 1000..1299, so the ranges never meet and event >=
  // 1000 tells which thread posted it.
  const int64_t kPerThread = 300;
  auto poster = [&](int64_t base) {
    for (int64_t i = 0; i < kPerThread; ++i) machine_->onEvent(base + i, nullptr, nullptr);
  };
  std::thread first(poster, 0), second(poster, 1000);
  first.join();
  second.join();
  drain();
  EXPECT_EQ(overlaps, 0);
  ASSERT_EQ(seen.size(), 2u * kPerThread);
  // next[thread] holds the next number expected from each thread: events from the two threads may
  // interleave, but each thread's own events must rise by one.
  int64_t next[2] = {0, 1000};
  for (int64_t event : seen) {
    int thread = event >= 1000 ? 1 : 0;
    EXPECT_EQ(event, next[thread]++);
  }
  EXPECT_EQ(machine_->currentState(), idle) << "an even number of flips";
}

TEST_F(StateMachineTest, SwitchingLogsAndFallsBackForLeaveAndEnter) {
  auto plain = makeState("plain");
  auto parent = makeState("parent");
  // child refuses both enter and leave, so parent's enter and leave stand in for them.
  auto child = makeState("child", Answers{false, true, false});
  parent->addSubState(child);
  machine_->registerState(plain);
  // Discards any log written during registration so that only the switch logs are compared.
  logs_.take();

  // switchTo is called on the work queue through onQueue, the way a handler would call it.
  onQueue([&] {
    machine_->switchTo(child);
    return 0;
  });
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"plain.leave", "child.enter", "parent.enter"}));
  // Each log line ends with a space and names child even though parent's enter ran in its place.
  EXPECT_EQ(logs_.take(), (std::vector<std::string>{"leave state plain ", "to state child "}));

  onQueue([&] {
    machine_->switchTo(plain);
    return 0;
  });
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"child.leave", "parent.leave", "plain.enter"}));
  logs_.take();

  // Switching to the current state leaves and enters it again.
  onQueue([&] {
    machine_->switchTo(plain);
    return 0;
  });
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"plain.leave", "plain.enter"}));
  EXPECT_EQ(logs_.take(), (std::vector<std::string>{"leave state plain ", "to state plain "}));
}

TEST_F(StateMachineTest, PushAndPopRunOnlyTheSubStatesOwnHandlers) {
  auto top = makeState("top");
  auto mid = makeState("mid", Answers{false, true, false});
  auto leaf = makeState("leaf", Answers{false, true, false});
  top->addSubState(mid);
  mid->addSubState(leaf);
  machine_->registerState(top);
  logs_.take();

  // leaf's super is mid, not the current top, so the push is refused, no handler runs and top
  // stays current.
  EXPECT_FALSE(onQueue([&] { return machine_->pushToSubstate(leaf); })) << "not a direct sub";
  EXPECT_TRUE(calls_.take().empty());
  EXPECT_EQ(machine_->currentState(), top);

  EXPECT_TRUE(onQueue([&] { return machine_->pushToSubstate(mid); }));
  EXPECT_TRUE(onQueue([&] { return machine_->pushToSubstate(leaf); }));
  // A push runs only the pushed state's enter; the false answers from mid and leaf do not fall
  // back to their super states.
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"mid.enter", "leaf.enter"}));
  EXPECT_EQ(machine_->currentState(), leaf);

  // Popping zero levels succeeds and changes nothing.
  EXPECT_TRUE(onQueue([&] { return machine_->popSubstate(int64_t{0}); }));
  EXPECT_EQ(machine_->currentState(), leaf);
  EXPECT_TRUE(onQueue([&] { return machine_->popSubstate(); }));
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"leaf.leave"}));
  EXPECT_EQ(machine_->currentState(), mid);

  // Three levels asked, one possible: the one stays popped.
  EXPECT_FALSE(onQueue([&] { return machine_->popSubstate(int64_t{3}); }));
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"mid.leave"}));
  EXPECT_EQ(machine_->currentState(), top);
  // top has no super state, so a pop fails and runs nothing.
  EXPECT_FALSE(onQueue([&] { return machine_->popSubstate(); }));
  EXPECT_TRUE(calls_.take().empty());
  EXPECT_TRUE(logs_.take().empty()) << "push and pop write no log line";
}

TEST_F(StateMachineTest, CyclesAreLoggedAndWithdrawnAndACircularChainStillEnds) {
  auto a = makeState("a");
  auto b = makeState("b");
  // A state added as its own sub is refused with an error log and keeps no super state.
  a->addSubState(a);
  EXPECT_EQ(logs_.take(), (std::vector<std::string>{"error, cycle sbuState"}));
  EXPECT_EQ(a->superState(), nullptr);

  a->addSubState(b);
  // Linking a under b would close the loop a→b→a, so it is refused and a still has no super state.
  b->addSubState(a);
  EXPECT_EQ(logs_.take(), (std::vector<std::string>{"error, cycle sbuState"}));
  EXPECT_EQ(b->superState(), a);
  EXPECT_EQ(a->superState(), nullptr);

  // A ring made by hand: the check above it must still finish.
  a->setSuperState(b);
  auto c = makeState("c");
  // With the ring a→b→a set by hand, the cycle walk when adding c must still stop, and c is
  // attached.
  a->addSubState(c);
  EXPECT_EQ(c->superState(), a);
  a->setSuperState(nullptr);  // break the ring so the states can die
}

TEST_F(StateMachineTest, AMissingHandlerLetsTheSuperStateStandInAndNoStateRunsNothing) {
  // No current state: start and events run nothing and log nothing.
  machine_->start();
  machine_->onEvent(1, nullptr, nullptr);
  drain();
  EXPECT_TRUE(logs_.take().empty());

  auto parent = makeState("parent");
  // A state with no handlers at all: every enter, event and leave falls back to parent.
  auto child = KVState::stateWithName("child", nullptr, nullptr, nullptr);
  parent->addSubState(child);
  machine_->registerState(child);
  machine_->start();
  machine_->onEvent(4, object_, extra_);
  drain();
  onQueue([&] {
    machine_->switchTo(parent);
    return 0;
  });
  // parent.enter comes from start and parent.event4 from the event; switching from child to parent
  // then gives parent.leave standing in for child, and parent.enter. child records nothing itself.
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"parent.enter", "parent.event4+o+x",
                                                     "parent.leave", "parent.enter"}));
}

TEST_F(StateMachineTest, AJobWhoseMachineIsGoneDoesNothing) {
  machine_->registerState(makeState("idle"));
  DispatchQueue queue = machine_->workQueue();
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  // The queue is blocked until release is set, so start and the event are queued but cannot run
  // before the machine is reset.
  queue.async([&] {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return release; });
  });
  machine_->start();
  machine_->onEvent(1, object_, nullptr);
  std::weak_ptr<KVStateMachine> weak = machine_;
  // The test drops its only strong reference; the copied queue keeps running after the machine is
  // gone.
  machine_.reset();
  EXPECT_TRUE(weak.expired()) << "queued jobs do not keep the machine";
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  // Once released, the queued start and event run, find the machine gone, and must record nothing.
  queue.sync([] {});
  EXPECT_TRUE(calls_.take().empty());
}

}  // namespace
}  // namespace kovo
