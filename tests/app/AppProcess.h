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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace KovoTest {

// yxquov as a child process with an app home of its own under /tmp, the
// given settings on top of this process's environment (its other YXQUOV_
// settings left out), and its standard error kept in a file of the home's.
class AppProcess {
 public:
  AppProcess() {
    char pattern[] = "/tmp/kovo-yxquov-XXXXXX";
    if (::mkdtemp(pattern)) home_ = pattern;
  }
  ~AppProcess() {
    if (pid_ > 0) {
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
  std::string errorLog() const { return home_ + ".stderr"; }

  // Starts `program` with `arguments`; false when it cannot be started.
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& settings) {
    if (home_.empty()) return false;
    std::vector<std::string> variables = settings;
    variables.push_back("YXQUOV_HOME=" + home_);
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.rfind("YXQUOV_", 0) != 0) variables.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errorLog().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) pid_ = 0;
    return error == 0;
  }

  // Waits until the root screen has been set up (it writes the device id).
  bool WaitUntilStarted(std::chrono::seconds timeout = std::chrono::seconds(60)) const {
    const std::string id = home_ + "/Documents/first.plist";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!std::filesystem::exists(id) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::filesystem::exists(id);
  }

  // Sends `signal` and waits for the process to end; its wait status.
  int Stop(int signal) {
    if (pid_ <= 0 || ::kill(pid_, signal) != 0) return -1;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) status = -1;
    pid_ = 0;
    return status;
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
};

}  // namespace KovoTest
