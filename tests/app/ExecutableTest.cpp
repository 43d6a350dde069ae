// The programs scripts/run starts: yxquov installs its bundle into the app
// home, starts on the start page and ends cleanly on SIGTERM and SIGINT;
// dev-servers prints the settings that point the app at it, serves, and
// stops on a signal.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <map>
#include <filesystem>
#include <string>
#include <thread>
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

}  // namespace
