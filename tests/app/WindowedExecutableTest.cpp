// yxquov in its window (the display of the test, Xvfb under scripts/test)
// ends cleanly on SIGTERM and SIGINT, as from a service manager or Ctrl-C:
// the stop line, the termination, status 0. And scripts/run: stopped from
// its terminal, and without a display, on Xvfb of its own, to its
// screenshot or stopped before it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/app/AppProcess.h"

namespace {

TEST(WindowedExecutable, StopsCleanlyOnSigtermAndSigint) {
  if (!::getenv("DISPLAY") && !::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    KovoTest::AppProcess app;
    ASSERT_TRUE(app.Start(YXQUOV_PATH, {},
                          {"YXQUOV_BASE_URL=http://127.0.0.1:9", "NO_AT_BRIDGE=1",
                           std::string("LSAN_OPTIONS=suppressions=") + KOVO_APP_LSAN_SUPPRESSIONS}));
    ASSERT_TRUE(app.WaitUntilStarted());
    const int status = app.Stop(signal);
    const std::string errors = app.ErrorText();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << errors;
    EXPECT_EQ(WEXITSTATUS(status), 0) << errors;
    EXPECT_NE(errors.find("stopping on signal " + std::to_string(signal)), std::string::npos) << errors;
    EXPECT_EQ(errors.find("running without a window"), std::string::npos) << errors;
  }
}

// scripts/run with neither a display nor a session bus: it starts its own,
// and its dev servers.
bool StartScriptsRunWithoutADisplay(KovoTest::AppProcess& run) {
  return KovoTest::StartScriptsRun(
      run, SCRIPTS_RUN_PATH, YXQUOV_PATH, DEV_SERVERS_PATH, {},
      {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=",
       std::string("LSAN_OPTIONS=suppressions=") + KOVO_APP_LSAN_SUPPRESSIONS});
}

// scripts/run without a display: its own Xvfb and session bus, the app in
// its window against the dev servers until the screenshot, the path
// printed, no log-in prompt (nothing can be pressed there), nothing of the
// accessibility bus on the way, and everything it started gone with it.
TEST(WindowedExecutable, ScriptsRunWithoutADisplayLeavesAScreenshotAndStopsWhatItStarted) {
  KovoTest::AppProcess run;
  ASSERT_TRUE(StartScriptsRunWithoutADisplay(run));
  // What it started, seen while it runs (the app ends by itself), each by
  // the name it had last: a child is the script's copy until it becomes
  // the program.
  std::map<pid_t, std::string> started;
  int status = -1;
  for (int i = 0; i < 3000 && status == -1; ++i) {
    for (const auto& [pid, name] : KovoTest::ProcessesBelow(run.pid())) started[pid] = name;
    status = run.Wait(std::chrono::seconds(0));
    if (status == -1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string output = run.ErrorText();
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  const std::string shot = run.home() + "/yxquov-window.png";
  EXPECT_NE(output.find("run: screenshot of the window: " + shot), std::string::npos) << output;
  std::ifstream png(shot, std::ios::binary);
  char magic[4] = {};
  png.read(magic, 4);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  for (const char* quiet : {"a11y", "SpiRegistry", "ccessibility", "run: log in"}) {
    EXPECT_EQ(output.find(quiet), std::string::npos) << output;
  }

  std::set<std::string> names;
  for (const auto& [pid, name] : started) names.insert(name);
  for (const char* name : {"Xvfb", "dbus-daemon", "dev-servers"}) {
    EXPECT_EQ(names.count(name), 1u) << name << " was not seen";
  }
  for (const auto& [pid, name] : started) {
    for (int i = 0; i < 100 && !KovoTest::HasEnded(pid); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(KovoTest::HasEnded(pid)) << name << " (" << pid << ") still runs";
  }
}

// A start over the locks xauth left in the build folder when an earlier
// run was killed as it wrote its display cookie: the run goes on to its
// screenshot as any other, and leaves no lock behind.
TEST(WindowedExecutable, ScriptsRunStartsOverALockLeftInTheBuildFolder) {
  KovoTest::AppProcess run;
  for (const char* lock : {"/xvfb.auth-c", "/xvfb.auth-l"}) {
    std::ofstream(run.home() + lock) << "";
    ASSERT_TRUE(std::ifstream(run.home() + lock).good()) << lock;
  }
  ASSERT_TRUE(StartScriptsRunWithoutADisplay(run));
  const int status = run.Wait();
  const std::string output = run.ErrorText();
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("run: screenshot of the window: "), std::string::npos) << output;
  EXPECT_EQ(output.find("xauth"), std::string::npos) << output;
  for (const char* lock : {"/xvfb.auth-c", "/xvfb.auth-l"}) {
    EXPECT_FALSE(std::ifstream(run.home() + lock).good()) << lock << " left";
  }
}

// Every process of `started` (by pid, with the name it had last) has
// ended, or ends within the time a stop may take; one that runs on is
// killed, with its own group, not to outlive the test.
void ExpectAllEnded(const std::map<pid_t, std::string>& started,
                    std::chrono::seconds within = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (const auto& [pid, name] : started) {
    while (!KovoTest::HasEnded(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(KovoTest::HasEnded(pid)) << name << " (" << pid << ") still runs";
    // Left over, out of the script's group: not to outlive the test, nor
    // what it started in its own group.
    if (KovoTest::FactsOf(pid).name != name) continue;
    const pid_t group = ::getpgid(pid);
    if (group > 0 && group != ::getpgrp()) ::kill(-group, SIGKILL);
    ::kill(pid, SIGKILL);
  }
}

// A stop from scripts/run's terminal while the app's window starts the web
// engine's processes, sent to the script's group as a terminal sends it:
// again and again while the engine's processes start and the app ends.
struct TerminalStop {
  const char* what;
  int signal;
  int toTheApp;        // the stop the script passes on
  bool sigintIgnored;  // the script started as a script's background job
};

// Only the script gets the stop and passes it on, so none of the web
// engine's processes is stopped in its first instant (the app would
// abort); app and script end cleanly with status 0, and nothing the script
// started runs on: neither the app, which runs in a session of its own,
// nor the engine's processes, the session bus or the dev servers.
void StopScriptsRunAsTheWebEngineStarts(const TerminalStop& c) {
  SCOPED_TRACE(c.what);
  KovoTest::AppProcess run;
  ASSERT_TRUE(KovoTest::StartScriptsRun(
      run, SCRIPTS_RUN_PATH, YXQUOV_PATH, DEV_SERVERS_PATH, {},
      {"WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=",
       std::string("LSAN_OPTIONS=suppressions=") + KOVO_APP_LSAN_SUPPRESSIONS},
      c.sigintIgnored));
  // What it started, each by the name it had last (a child is the
  // script's copy until it becomes the program).
  std::map<pid_t, std::string> started;
  const pid_t engine = KovoTest::FirstBelow(run.pid(), "WebKit", &started);
  ASSERT_NE(engine, 0) << run.ErrorText();
  const pid_t engineGroup = ::getpgid(engine);
  ASSERT_GT(engineGroup, 0);
  EXPECT_NE(engineGroup, run.pid()) << "the terminal's stops reach the web engine's processes";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int i = 0; !KovoTest::HasEnded(run.pid()) && std::chrono::steady_clock::now() < until; ++i) {
    ::kill(-run.pid(), c.signal);
    if (i % 20 == 0) {
      for (const auto& [pid, name] : KovoTest::ProcessesBelow(run.pid())) started[pid] = name;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const int status = run.Wait();
  const std::string output = run.ErrorText();

  std::set<std::string> names;
  for (const auto& [pid, name] : started) names.insert(name);
  for (const char* name : {"yxquov-desktop", "dbus-daemon", "dev-servers"}) {
    EXPECT_EQ(names.count(name), 1u) << name << " was not seen";
  }
  ExpectAllEnded(started);
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("stopping on signal " + std::to_string(c.toTheApp)), std::string::npos) << output;
}

// Ctrl-C at the terminal, also to a script started in the background of
// another, with SIGINT ignored: the app, in a session of its own, gets it
// only from the script.
TEST(WindowedExecutable, CtrlCWhileTheWebEngineStartsEndsScriptsRunCleanly) {
  if (!::getenv("DISPLAY") && !::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
  for (const TerminalStop& c : {TerminalStop{"Ctrl-C", SIGINT, SIGINT, false},
                                TerminalStop{"SIGINT to a script started with it ignored", SIGINT, SIGINT, true}}) {
    StopScriptsRunAsTheWebEngineStarts(c);
  }
}

// The terminal closed: a hang-up to the script's group, more than one (the
// shell's to its job, the terminal's to its foreground group), is a stop
// passed on as SIGTERM, and a further one does not cut the script's
// cleanup short.
TEST(WindowedExecutable, ClosingTheTerminalAsTheWebEngineStartsEndsScriptsRunAndAllItStarted) {
  if (!::getenv("DISPLAY") && !::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
  StopScriptsRunAsTheWebEngineStarts({"hang-up", SIGHUP, SIGTERM, false});
}

// The terminal closed as scripts/run starts what runs beside the app: a
// burst of hang-ups to its group the moment the dev servers, or its
// private session bus, appear. One that comes while an earlier one's stop
// is under way does not cut its cleanup short: the script ends with status
// 0 and nothing it started runs on. No display is needed: it stops before
// Xvfb.
TEST(WindowedExecutable, HangUpsAsScriptsRunStartsItsHelpersLeaveNothingRunning) {
  for (const char* helper : {"dev-servers", "dbus-daemon"}) {
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(std::string(helper) + ", round " + std::to_string(round));
      KovoTest::AppProcess run;
      ASSERT_TRUE(StartScriptsRunWithoutADisplay(run));
      std::map<pid_t, std::string> started;
      const pid_t found = KovoTest::FirstBelow(run.pid(), helper, &started);
      ASSERT_NE(found, 0) << run.ErrorText();
      started[found] = helper;
      // A hang-up, then more of them, a little further apart each round.
      for (int i = 0; i < 12 && !KovoTest::HasEnded(run.pid()); ++i) {
        ::kill(-run.pid(), SIGHUP);
        std::this_thread::sleep_for(std::chrono::microseconds(50 + 100 * round));
      }
      const int status = run.Wait();
      const std::string output = run.ErrorText();
      ExpectAllEnded(started, std::chrono::seconds(15));
      ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << output;
      EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    }
  }
}

// scripts/run without a display, asked to stop before the page has loaded
// (the platform accepts connections and never answers), so before the
// screenshot: the app ends cleanly and both exit with status 0, whether
// the signal went to the script or to the app, and also when it came as
// soon as the app existed, before it could have set anything up (the
// script's background job starts with SIGINT ignored).
TEST(WindowedExecutable, ScriptsRunWithoutADisplayStoppedBeforeItsScreenshotExitsWith0) {
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(silent, 16), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string platform = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  struct Case {
    const char* what;
    int signal;
    bool toTheApp;
    bool atOnce;  // as soon as the app process exists, else once it has started
  };
  for (const Case& c : {Case{"SIGTERM to the script", SIGTERM, false, false},
                        Case{"SIGINT to the app", SIGINT, true, false},
                        Case{"SIGTERM to the script as the app starts", SIGTERM, false, true},
                        Case{"SIGINT to the app as it starts", SIGINT, true, true}}) {
    SCOPED_TRACE(c.what);
    KovoTest::AppProcess run;
    ASSERT_TRUE(KovoTest::StartScriptsRun(
        run, SCRIPTS_RUN_PATH, YXQUOV_PATH, DEV_SERVERS_PATH, {},
        {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "YXQUOV_BASE_URL=" + platform,
         std::string("LSAN_OPTIONS=suppressions=") + KOVO_APP_LSAN_SUPPRESSIONS}));
    // With a platform given, the app home is the one the process was given.
    if (!c.atOnce) {
      ASSERT_TRUE(run.WaitUntilStarted(std::chrono::seconds(120))) << run.ErrorText();
    }
    const pid_t app = KovoTest::FirstBelow(run.pid(), "yxquov");
    ASSERT_NE(app, 0) << run.ErrorText();
    ASSERT_EQ(::kill(c.toTheApp ? app : run.pid(), c.signal), 0);
    const int status = run.Wait();
    const std::string output = run.ErrorText();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("stopping on signal " + std::to_string(c.signal)), std::string::npos) << output;
    EXPECT_NE(output.find("run: no screenshot was written"), std::string::npos) << output;
  }
  ::close(silent);
}

}  // namespace
