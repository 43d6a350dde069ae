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

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// Turns SIGINT and SIGTERM into a stop of the main loop. main holds them
// back from its first instruction (HoldStopSignals) until the handler is
// in, so one sent meanwhile waits for it instead of ending the app or, as
// a shell starts its background jobs with SIGINT ignored, being dropped.
// Libraries may start threads of their own before main runs (the web
// engine's allocator does) and the signals may reach those, so the handler,
// which any thread may run, only records the signal and writes its number
// into a pipe; a thread of ours reads it, writes the stop line and stops
// the main loop. The signals are unblocked once the handler is in, so the
// programs the app starts get them as usual.
class SignalStop {
 public:
  SignalStop() {
    struct sigaction action {};
    action.sa_handler = &SignalStop::onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::pipe2(fds_, O_CLOEXEC) != 0) {
      kovo::LogPlain("signals: no pipe; SIGINT and SIGTERM end the app at once");
      fds_[0] = fds_[1] = -1;
      action.sa_handler = SIG_DFL;
    } else {
      // A handler never waits: a full pipe already holds a stop.
      ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
      gSignalPipe.store(fds_[1]);
      waiter_ = std::thread([fd = fds_[0]] {
        for (;;) {
          unsigned char signal = 0;
          const ssize_t n = ::read(fd, &signal, 1);
          if (n < 0 && errno == EINTR) continue;
          if (n != 1 || signal == 0) return;  // 0: the app is ending
          kovo::LogPlain("stopping on signal " + std::to_string(signal));
          kovo::RunLoop::main().stop();
        }
      });
    }
    // Whatever the app was started with, an ignored SIGINT included.
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    const sigset_t signals = StopSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
  // The handler stays: a signal while the app ends is recorded only, and
  // the app ends with its own status, not the signal's.
  ~SignalStop() {
    if (fds_[1] < 0) return;
    gSignalPipe.store(-1);
    const unsigned char end = 0;
    while (::write(fds_[1], &end, 1) < 0 && errno == EINTR) {
    }
    waiter_.join();
    // The pipe stays open for the rest of the process: a handler that began
    // on another thread just before may still write to it, and must not
    // meet a closed or reused descriptor.
  }
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;

  // Whether SIGINT or SIGTERM asked the app to stop. Set before the stop
  // reaches the main loop, so a loop entered only while this is false
  // never misses one.
  static bool received() { return gReceived.load() != 0; }

 private:
  // Runs on whichever thread the signal reaches: async-signal-safe calls only.
  static void onSignal(int signal) {
    const int saved = errno;
    gReceived.store(signal);
    const int fd = gSignalPipe.load();
    const auto number = static_cast<unsigned char>(signal);
    if (fd >= 0) (void)!::write(fd, &number, 1);
    errno = saved;
  }

  static inline std::atomic<int> gSignalPipe{-1};
  static inline std::atomic<int> gReceived{0};
  static_assert(std::atomic<int>::is_always_lock_free, "stored from a signal handler");

  int fds_[2] = {-1, -1};
  std::thread waiter_;
};

}  // namespace

void HoldStopSignals() {
  const sigset_t signals = StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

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
  // A stop that came before the loop could have gone to none yet (the
  // desktop's loop is installed with the backends): it is not entered.
  if (!SignalStop::received()) kovo::RunLoop::main().run();
  delegate.applicationWillTerminate();
  if (stoppedBySignal != nullptr) *stoppedBySignal = SignalStop::received();
  return 0;
}
