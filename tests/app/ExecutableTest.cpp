// The programs scripts/run starts: yxquov installs its bundle into the app
// home, starts on the start page and ends cleanly on SIGTERM and SIGINT;
// dev-servers prints the settings that point the app at it, serves, and
// stops on a signal. And scripts/run itself: signals passed on to the app,
// what it started stopped, the app's status as its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/PropertyList.h"
#include "tests/app/AppProcess.h"

extern char** environ;

namespace {

// The web engine's library starts a thread before main: a signal may reach
// any thread, and still ends the app cleanly.
TEST(Executable, StartsHeadlessAndStopsCleanlyOnSigtermAndSigint) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    KovoTest::AppProcess app;
    ASSERT_TRUE(app.Start(YXQUOV_PATH, {"--headless"},  // no window, even where a display is
                          {"YXQUOV_BASE_URL=http://127.0.0.1:9", "YXQUOV_APP_KEY=abcdefghij123"}));
    EXPECT_TRUE(app.WaitUntilStarted());
    const int status = app.Stop(signal);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(app.ErrorText().find("stopping on signal " + std::to_string(signal)), std::string::npos);

    const std::string home = app.home();
    auto first = kovo::PropertyList::readFile(home + "/Documents/first.plist");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["first"].get<std::string>().size(), 22u);
    for (const char* resource : {"/Bundle/first.plist", "/Bundle/yxquovtitle.png"}) {
      struct stat file {};
      ASSERT_EQ(::stat((home + resource).c_str(), &file), 0) << resource;
      EXPECT_EQ(file.st_mode & 0777, 0600u);
    }
  }
}

// A windowless run maps none of the desktop's libraries, whether or not a
// display is named.
TEST(Executable, AWindowlessRunLoadsNoDesktopLibrary) {
  KovoTest::AppProcess app;
  ASSERT_TRUE(app.Start(YXQUOV_PATH, {"--headless"},
                        {"YXQUOV_BASE_URL=http://127.0.0.1:9", "YXQUOV_APP_KEY=abcdefghij123",
                         "DISPLAY=:99"}));
  ASSERT_TRUE(app.WaitUntilStarted());
  std::ifstream maps("/proc/" + std::to_string(app.pid()) + "/maps");
  std::string line, mapped;
  while (std::getline(maps, line)) {
    for (const char* library : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libsoup",
                                "libnotify", "libgst", "libcanberra"}) {
      if (line.find(library) != std::string::npos) mapped += line + "\n";
    }
  }
  EXPECT_EQ(mapped, "");
  const int status = app.Stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Executable, DevServersPrintTheirAddressesServeAndStopOnASignal) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::string program = DEV_SERVERS_PATH;
  std::string lifetime = "--lifetime", seconds = "120";
  char* argv[] = {program.data(), lifetime.data(), seconds.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  FILE* lines = ::fdopen(out[0], "r");
  ASSERT_NE(lines, nullptr);

  // "NAME=value" lines, then the ready line.
  std::map<std::string, std::string> settings;
  bool ready = false;
  char buffer[512];
  while (!ready && std::fgets(buffer, sizeof buffer, lines)) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.rfind("dev-servers: ready", 0) == 0) {
      ready = true;
    } else if (const size_t eq = line.find('='); eq != std::string::npos) {
      settings[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  EXPECT_TRUE(ready);
  for (const char* name : {"YXQUOV_BASE_URL", "KOVO_NAVI_URL", "KOVO_UPLOAD_HOST"}) {
    EXPECT_EQ(settings[name].find("127.0.0.1:"), settings[name].rfind("http://", 0) == 0 ? 7u : 0u) << name << "=" << settings[name];
  }

  // The stand-in platform's start page has the one-button log-in.
  if (ready) {
    httplib::Client platform(settings["YXQUOV_BASE_URL"]);
    platform.set_connection_timeout(5);
    platform.set_read_timeout(5);
    auto page = platform.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("login-button"), std::string::npos);
    // The user file its 下载 button asks for.
    EXPECT_NE(page->body.find("notes.txt"), std::string::npos);
    auto file = platform.Get("/resources/upload/userFiles/13800000000/notes.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_NE(file->body.find("数学"), std::string::npos);
  }

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  std::string rest;
  while (std::fgets(buffer, sizeof buffer, lines)) rest += buffer;
  std::fclose(lines);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(rest.find("dev-servers: stopped on signal " + std::to_string(SIGTERM)), std::string::npos) << rest;
}

// scripts/run with the app windowless and a display named, so no Xvfb is
// started; the environment names no session bus, so the script starts one.
bool StartScriptsRun(KovoTest::AppProcess& run, const std::vector<std::string>& arguments) {
  return KovoTest::StartScriptsRun(run, SCRIPTS_RUN_PATH, YXQUOV_PATH, DEV_SERVERS_PATH, arguments,
                                   {"DISPLAY=:99", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS="});
}

struct RunSignalCase {
  const char* name;
  int signal;
  enum Target { kScript, kGroup, kApp } to;  // kGroup: as Ctrl-C at a terminal sends it
  bool atOnce;  // as soon as the app process exists, else once it has started
  bool again = false;  // and again every 100 µs until the script has ended
};

// A signal to scripts/run reaches the app, which ends cleanly; the script
// then stops the dev servers and the session bus it started and exits with
// the app's status. Also when the signal comes as soon as the app exists,
// before it could have set anything up (the script's background job starts
// with SIGINT ignored), and when it keeps coming while the app ends and the
// script takes its status: a signal the shell traps just as it reaps a
// child, or expands a substitution, could leave it waiting for ever or end
// it with a parse error.
TEST(Executable, ScriptsRunPassesSignalsOnToTheAppAndStopsWhatItStarted) {
  using Case = RunSignalCase;
  for (const Case& c : {Case{"SIGTERM to the script", SIGTERM, Case::kScript, false},
                        Case{"SIGINT to the script", SIGINT, Case::kScript, false},
                        Case{"Ctrl-C", SIGINT, Case::kGroup, false},
                        Case{"Ctrl-C again and again", SIGINT, Case::kGroup, false, true},
                        Case{"SIGTERM to the script as the app starts", SIGTERM, Case::kScript, true},
                        Case{"SIGINT to the app as it starts", SIGINT, Case::kApp, true}}) {
    SCOPED_TRACE(c.name);
    KovoTest::AppProcess run;
    ASSERT_TRUE(StartScriptsRun(run, {"--headless"}));
    if (!c.atOnce) {
      ASSERT_TRUE(run.WaitUntilStarted(std::chrono::seconds(120), run.home() + "/home")) << run.ErrorText();
    }
    std::map<pid_t, std::string> started;
    const pid_t app = KovoTest::FirstBelow(run.pid(), "yxquov", &started);
    ASSERT_NE(app, 0) << run.ErrorText();
    const pid_t target = c.to == Case::kApp ? app : c.to == Case::kGroup ? -run.pid() : run.pid();
    ASSERT_EQ(::kill(target, c.signal), 0);
    std::set<std::string> names;
    for (const auto& [pid, name] : started) names.insert(name);
    for (const char* name : {"yxquov", "dev-servers", "dbus-daemon"}) {
      EXPECT_EQ(names.count(name), 1u) << name << " is not running:\n" << run.ErrorText();
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (c.again && !KovoTest::HasEnded(run.pid()) && std::chrono::steady_clock::now() < until) {
      ::kill(target, c.signal);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

    const int status = run.Wait();
    const std::string output = run.ErrorText();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("stopping on signal " + std::to_string(c.signal)), std::string::npos) << output;
    for (const auto& [pid, name] : started) {
      for (int i = 0; i < 100 && !KovoTest::HasEnded(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_TRUE(KovoTest::HasEnded(pid)) << name << " (" << pid << ") still runs";
    }
  }
}

// A stop sent to scripts/run alone while it configures its build ends the
// configure and the script at once, with status 0. The configure here is a
// stand-in `cmake` first on the PATH that would take minutes; the script
// installs nothing where everything is installed already.
TEST(Executable, ScriptsRunStopsAtOnceWhileItConfigures) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    KovoTest::AppProcess run;
    const std::string bin = run.home() + "/bin";
    std::filesystem::create_directories(bin);
    {
      std::ofstream stub(bin + "/cmake");
      stub << "#!/bin/sh\necho $$ >\"$0.pid.new\" && mv \"$0.pid.new\" \"$0.pid\"\nexec sleep 300\n";
    }
    std::filesystem::permissions(bin + "/cmake", std::filesystem::perms::owner_all);
    const char* path = ::getenv("PATH");
    ASSERT_TRUE(run.Start("/bin/bash", {SCRIPTS_RUN_PATH, "--headless"},
                          {"PATH=" + bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
                          /*ownGroup=*/true));
    // The stand-in has written its pid and become the sleep.
    pid_t configure = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (configure == 0 && !KovoTest::HasEnded(run.pid()) &&
           std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(bin + "/cmake.pid");
      pid_t pid = 0;
      if (in >> pid && KovoTest::FactsOf(pid).name == "sleep") configure = pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(configure, 0) << run.ErrorText();

    ASSERT_EQ(::kill(run.pid(), signal), 0);
    const int status = run.Wait(std::chrono::seconds(60));
    ASSERT_NE(status, -1) << "the script waited for its configure:\n" << run.ErrorText();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << run.ErrorText();
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.ErrorText();
    for (int i = 0; i < 100 && !KovoTest::HasEnded(configure); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(KovoTest::HasEnded(configure)) << "the configure still runs";
  }
}

// The app's own status, here a refused argument's, is the script's.
TEST(Executable, ScriptsRunExitsWithTheAppsStatus) {
  KovoTest::AppProcess run;
  ASSERT_TRUE(StartScriptsRun(run, {"--headless", "--no-such-option"}));
  const int status = run.Wait();
  const std::string output = run.ErrorText();
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << output;
  EXPECT_EQ(WEXITSTATUS(status), 2) << output;
  EXPECT_NE(output.find("usage:"), std::string::npos) << output;
  EXPECT_NE(output.find("run: stand-in school platform at"), std::string::npos) << output;
}

}  // namespace
