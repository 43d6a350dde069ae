#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/SpawnArguments.h"
#include "tests/support/TempBase.h"

namespace KovoTest {

// A process's name, parent and state letter as /proc tells them; state 0
// when there is no such process.
struct ProcessFacts {
  std::string name;
  pid_t parent = 0;
  char state = 0;
  // Gone, or a zombie not yet reaped by its parent.
  bool ended() const { return state == 0 || state == 'Z' || state == 'X'; }
};

inline ProcessFacts FactsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // "pid (name) state parent ...": the name may hold spaces and parentheses.
  const size_t open = stat.find('('), close = stat.rfind(')');
  ProcessFacts facts;
  if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) return facts;
  facts.name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  rest >> facts.state >> facts.parent;
  return facts;
}

inline bool HasEnded(pid_t pid) { return FactsOf(pid).ended(); }

// Every running process below `root` now (children, theirs, and so on),
// by pid, with its name.
inline std::map<pid_t, std::string> ProcessesBelow(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const ProcessFacts facts = FactsOf(pid);
    if (facts.ended()) continue;
    children[facts.parent].push_back(pid);
    names[pid] = facts.name;
  }
  std::map<pid_t, std::string> found;
  std::vector<pid_t> next = {root};
  while (!next.empty()) {
    const pid_t pid = next.back();
    next.pop_back();
    for (const pid_t child : children[pid]) {
      found[child] = names[child];
      next.push_back(child);
    }
  }
  return found;
}

// The first process below `root` whose name begins with `prefix`, looked
// for with hardly a pause, so that it is found at its first instant (the
// exec names it); 0 when `root` ends first or after two minutes. `seen`
// gets every process below `root` at that moment.
inline pid_t FirstBelow(pid_t root, const std::string& prefix,
                        std::map<pid_t, std::string>* seen = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!HasEnded(root) && std::chrono::steady_clock::now() < deadline) {
    const std::map<pid_t, std::string> below = ProcessesBelow(root);
    for (const auto& [pid, name] : below) {
      if (name.rfind(prefix, 0) != 0) continue;
      if (seen != nullptr) *seen = below;
      return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

// yxquov (or a script that starts it) as a child process with a folder of
// its own as the app home (memory-backed where the machine offers it), the given settings in place of the
// same-named ones of this process's environment (its other YXQUOV_
// settings left out), and its standard error kept in a file beside that
// folder.
class AppProcess {
 public:
  AppProcess() {
    std::string pattern = KovoTest::FastTempBase() + "/kovo-yxquov-XXXXXX";
    if (::mkdtemp(pattern.data())) home_ = pattern;
  }
  // Kills what is left: the process, and with its own group everything it
  // started (also what left the group), by pid.
  ~AppProcess() {
    if (pid_ > 0) {
      if (ownGroup_) {
        for (const auto& [pid, name] : ProcessesBelow(pid_)) ::kill(pid, SIGKILL);
        ::kill(-pid_, SIGKILL);
      }
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
    if (!home_.empty()) std::filesystem::remove(errorLog(), ignored);
  }
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  const std::string& home() const { return home_; }
  pid_t pid() const { return pid_; }
  std::string errorLog() const { return home_ + ".stderr"; }

  // Starts `program` with `arguments`; false when it cannot be started.
  // With `ownGroup` it leads a process group of its own (which the test
  // may signal as a terminal does) and its standard output goes to the
  // error log as well.
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& settings, bool ownGroup = false) {
    if (home_.empty()) return false;
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables = settings;
    variables.push_back("YXQUOV_HOME=" + home_);
    const SpawnArguments spawn(std::move(words), std::move(variables), [](std::string_view entry) {
      return entry.rfind("YXQUOV_", 0) == 0;
    });

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errorLog().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // SIGINT and SIGTERM start at their defaults, as from a terminal, even
    // where this process was started ignoring them (a shell's background
    // job ignores SIGINT, and a shell cannot trap what it started ignoring).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) {
      posix_spawn_file_actions_adddup2(&actions, 2, 1);
      flags |= POSIX_SPAWN_SETPGROUP;
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    const int error =
        posix_spawn(&pid_, spawn.program(), &actions, &attributes, spawn.argv(), spawn.envp());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) pid_ = 0;
    ownGroup_ = ownGroup && error == 0;
    return error == 0;
  }

  // Waits until the root screen has been set up in `appHome` (by default
  // the home given to the process): it writes the device id there. False
  // when the process ends first or the time runs out.
  bool WaitUntilStarted(std::chrono::seconds timeout = std::chrono::seconds(60),
                        std::string appHome = {}) const {
    const std::string id = (appHome.empty() ? home_ : appHome) + "/Documents/first.plist";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!std::filesystem::exists(id) && std::chrono::steady_clock::now() < deadline &&
           pid_ > 0 && !HasEnded(pid_)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::filesystem::exists(id);
  }

  // Sends `signal` and waits for the process to end: its wait status, -1
  // when it could not be signalled or did not end in time.
  int Stop(int signal) {
    if (pid_ <= 0 || ::kill(pid_, signal) != 0) return -1;
    return Wait();
  }

  // Waits up to `timeout` for the process to end: its wait status, -1 when
  // it has not ended by then (it is killed when this object goes).
  int Wait(std::chrono::seconds timeout = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) {
        pid_ = 0;
        return status;
      }
      if (ended < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  std::string ErrorText() const {
    std::ifstream in(errorLog());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string home_;
  pid_t pid_ = 0;
  bool ownGroup_ = false;
};

// Starts scripts/run (`script`) on programs already built (RUN_BUILD:
// nothing is installed or built) in a process group of its own, with
// `settings` and `arguments` for the app. The process's folder holds links
// to the programs, and the script makes the app home ("home"), the logs
// and its helpers' files there. With `sigintIgnored` the script starts with
// SIGINT ignored, as a script's background job does.
inline bool StartScriptsRun(AppProcess& run, const std::string& script, const std::string& yxquov,
                            const std::string& devServers, const std::vector<std::string>& arguments,
                            std::vector<std::string> settings, bool sigintIgnored = false) {
  std::error_code error;
  for (const auto& [link, target] : {std::pair<std::string, std::string>{"app/yxquov", yxquov},
                                     {"tests/dev-servers", devServers}}) {
    const std::filesystem::path path = run.home() + "/" + link;
    std::filesystem::create_directories(path.parent_path(), error);
    std::filesystem::create_symlink(target, path, error);
    if (error) return false;
  }
  std::vector<std::string> words = {script};
  words.insert(words.end(), arguments.begin(), arguments.end());
  settings.push_back("RUN_BUILD=" + run.home());
  if (!sigintIgnored) return run.Start("/bin/bash", words, settings, /*ownGroup=*/true);
  words.insert(words.begin(), {"--ignore-signal=INT", "/bin/bash"});
  return run.Start("/usr/bin/env", words, settings, /*ownGroup=*/true);
}

}  // namespace KovoTest
