#pragma once

#include <functional>

// Runs the app on the calling thread, which becomes the main thread:
// installs the bundle's resources into the app home, keeps the shared
// cookies in the home, lets `installBackends` put in the platform's
// backends (web view factory, presenter, notifier, opener, main loop
// driver), launches AppDelegate and serves the main loop until SIGINT or
// SIGTERM arrives or RunLoop::main().stop() is called (the loop is not
// entered when a signal came before it would be). The exit status;
// `stoppedBySignal` (when given) tells whether SIGINT or SIGTERM ended it.
int ApplicationMain(int argc, char** argv, const std::function<void()>& installBackends,
                    bool* stoppedBySignal = nullptr);

// Blocks SIGINT and SIGTERM on the calling thread, so that one sent before
// ApplicationMain has its handler in stays pending for it; main's first
// call. The block outlasts an exec, and ApplicationMain lifts it.
void HoldStopSignals();

// The headless backends: the platform's recording and scripted stand-ins,
// and a web view without an engine whose loads finish by themselves.
void InstallHeadlessBackends();
