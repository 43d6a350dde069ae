/*
 * Checks for a default handler of sms: links by running the configured query program with its
 * output on a pipe. Sending opens a text-message address through UrlOpener. canSend succeeds only
 * when the program ran, closed its output within the timeout, exited with status 0, and printed
 * something other than whitespace.
 */
#include "platform/XdgTextMessageSender.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Log.h"
#include "platform/UrlOpener.h"

extern char** environ;

namespace kovo {

bool XdgTextMessageSender::canSend() {
  int out[2];
  // O_CLOEXEC keeps both ends out of the child; the write end reaches it only through the dup2
  // onto descriptor 1.
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else the app has open reaches the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string program = queryProgram_;
  std::string query = "query", which = "default", type = "x-scheme-handler/sms";
  char* argv[] = {program.data(), query.data(), which.data(), type.data(), nullptr};
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent's write end is closed above, so read returns 0 once the child closes its output.
  if (error != 0) {
    ::close(out[0]);
    KV_LOG("sms: cannot run %s: %s", queryProgram_.c_str(), std::strerror(error));
    return false;
  }

  // The handler's name, if any: a line of text. Read until the program
  // closes its output, within the time allowed.
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + queryTimeout_;
  bool ended = false;
  // A 4096-byte answer stops the loop with ended still false, so it is treated like a timeout and
  // the child is killed.
  while (!ended && answer.size() < 4096) {
    // Recomputed each pass, so interrupted polls and partial reads never extend the total wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{out[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char buffer[512];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
    } else {
      answer.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(out[0]);
  // Killed before waitpid, so the wait cannot block on a program that hangs.
  if (!ended) {
    KV_LOG("sms: %s gave no answer in time", queryProgram_.c_str());
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  // Retries only on interruption; this reaps the child in every path after a successful spawn.
  while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  const bool named = answer.find_first_not_of(" \t\r\n") != std::string::npos;
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 && named;
}

bool XdgTextMessageSender::send(const std::vector<std::string>& recipients, const std::string& body) {
  return UrlOpener::shared()->openURL(MessageComposeViewController::textMessageAddress(recipients, body));
}

}  // namespace kovo
