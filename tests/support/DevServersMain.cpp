// dev-servers: the loopback servers the app runs against on a developer's
// machine (scripts/run). Prints the settings that point the app at them,
// one "NAME=value" a line, then "dev-servers: ready"; stops after its
// lifetime, on SIGINT or SIGTERM, or when the process that started it ends.
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/DevServers.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: dev-servers [--lifetime SECONDS] [--greeting TEXT]\n"
               "  --lifetime  stop by itself after this many seconds (default 3600, at most 86400)\n"
               "  --greeting  the text message pushed to each user who connects\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  KovoTest::DevServers::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--lifetime" && i + 1 < argc) {
      char* end = nullptr;
      const long seconds = std::strtol(argv[++i], &end, 10);
      if (!end || *end != '\0' || seconds < 1 || seconds > 86400) return Usage();
      options.lifetime = std::chrono::seconds(seconds);
    } else if (arg == "--greeting" && i + 1 < argc) {
      options.greeting = argv[++i];
    } else {
      return Usage();
    }
  }

  // Signals are taken by sigtimedwait below, never by a handler; blocked
  // before the servers' threads start so that they inherit the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // The starting process (scripts/run, a test) going away stops us too.
  prctl(PR_SET_PDEATHSIG, SIGTERM);

  KovoTest::DevServers servers(options);
  if (!servers.Start()) {
    std::fprintf(stderr, "dev-servers: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("YXQUOV_BASE_URL=%s\n", servers.BaseUrl().c_str());
  std::printf("KOVO_NAVI_URL=%s\n", servers.NaviUrl().c_str());
  std::printf("KOVO_UPLOAD_HOST=%s\n", servers.UploadHost().c_str());
  std::printf("dev-servers: ready (stops after %lld s or on a signal)\n",
              static_cast<long long>(options.lifetime.count()));
  std::fflush(stdout);

  timespec wait{static_cast<time_t>(options.lifetime.count()), 0};
  int signal = -1;
  do {
    signal = sigtimedwait(&stopSignals, nullptr, &wait);
  } while (signal == -1 && errno == EINTR);
  servers.Stop();
  if (signal > 0) {
    std::printf("dev-servers: stopped on signal %d\n", signal);
  } else {
    std::printf("dev-servers: stopped after %lld s\n", static_cast<long long>(options.lifetime.count()));
  }
  return 0;
}
