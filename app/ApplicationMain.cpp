#include "app/ApplicationMain.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "app/AppBundle.h"
#include "app/AppDelegate.h"
#include "platform/CookieStore.h"
#include "platform/HeadlessWebView.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "platform/WebViewHost.h"

namespace {

// Turns SIGINT and SIGTERM into a stop of the main loop. Libraries start
// threads of their own before main runs (the web engine's allocator does),
// so no signal mask can keep the signals away from them: a handler that any
// thread may run only writes the signal's number into a pipe, and a thread
// of ours reads it, writes the stop line and stops the main loop. Nothing
// is blocked, so the programs the app starts get the signals as usual.
class SignalStop {
 public:
  SignalStop() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) {
      kovo::LogPlain("signals: no pipe; SIGINT and SIGTERM end the app at once");
      fds_[0] = fds_[1] = -1;
      return;
    }
    // A handler never waits: a full pipe already holds a stop.
    ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
    gSignalPipe.store(fds_[1]);
    struct sigaction action {};
    action.sa_handler = &SignalStop::onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &previous_[0]);
    ::sigaction(SIGTERM, &action, &previous_[1]);
    waiter_ = std::thread([this, fd = fds_[0]] {
      for (;;) {
        unsigned char signal = 0;
        const ssize_t n = ::read(fd, &signal, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || signal == 0) return;  // 0: the app is ending
        kovo::LogPlain("stopping on signal " + std::to_string(signal));
        received_.store(signal);
        kovo::RunLoop::main().stop();
      }
    });
  }
  ~SignalStop() {
    if (fds_[1] < 0) return;
    ::sigaction(SIGINT, &previous_[0], nullptr);
    ::sigaction(SIGTERM, &previous_[1], nullptr);
    gSignalPipe.store(-1);
    const unsigned char end = 0;
    while (::write(fds_[1], &end, 1) < 0 && errno == EINTR) {
    }
    waiter_.join();
    // The pipe stays open for the rest of the process: a handler that began
    // on another thread just before the actions were restored may still
    // write to it, and must not meet a closed or reused descriptor.
  }
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;

  // Whether SIGINT or SIGTERM asked the app to stop.
  bool received() const { return received_.load() != 0; }

 private:
  // Runs on whichever thread the signal reaches: async-signal-safe calls only.
  static void onSignal(int signal) {
    const int saved = errno;
    const int fd = gSignalPipe.load();
    const auto number = static_cast<unsigned char>(signal);
    if (fd >= 0) (void)!::write(fd, &number, 1);
    errno = saved;
  }

  static inline std::atomic<int> gSignalPipe{-1};

  int fds_[2] = {-1, -1};
  std::atomic<int> received_{0};
  struct sigaction previous_[2] {};
  std::thread waiter_;
};

}  // namespace

void InstallHeadlessBackends() {
  kovo::WebViewHost::setWebViewFactory([] {
    auto webView = std::make_shared<kovo::HeadlessWebView>();
    webView->setFinishesLoads(true);
    return webView;
  });
}

int ApplicationMain(int /*argc*/, char** /*argv*/, const std::function<void()>& installBackends,
                    bool* stoppedBySignal) {
  SignalStop signalStop;
  if (!AppBundle::install()) kovo::LogPlain("bundle: running with what could be installed");
  kovo::CookieStore::shared().setStorageFile(kovo::Paths::home() + "/Library/Cookies/cookies.json");
  if (installBackends) installBackends();

  AppDelegate delegate;
  if (!delegate.applicationDidFinishLaunchingWithOptions(kovo::Json::object())) return 1;
  kovo::RunLoop::main().run();
  delegate.applicationWillTerminate();
  if (stoppedBySignal != nullptr) *stoppedBySignal = signalStop.received();
  return 0;
}
