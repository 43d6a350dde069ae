/*
 * Wraps the scheduler's virtual-time mode for tests. Construction switches it on and makes Clock
 * report the wall start plus virtual time. Destruction drains the main run loop before restoring
 * both.
 */
#include "platform/VirtualClock.h"

#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "platform/Scheduler.h"

namespace kovo {

VirtualClock::VirtualClock(double wallStartSeconds) {
  Scheduler::get().useVirtualClock(true);
  Clock::setForTesting([wallStartSeconds] { return wallStartSeconds + Scheduler::get().now(); });
}

VirtualClock::~VirtualClock() {
  RunLoop::main().runUntilIdle();
  Clock::setForTesting(nullptr);
  Scheduler::get().useVirtualClock(false);
}

double VirtualClock::now() const { return Scheduler::get().now(); }

void VirtualClock::advance(double seconds) { Scheduler::get().advanceVirtual(seconds); }

void VirtualClock::runUntilIdle() { RunLoop::main().runUntilIdle(); }

}  // namespace kovo
