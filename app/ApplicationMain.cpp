#include "app/ApplicationMain.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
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

// Turns SIGINT and SIGTERM into a stop of the main loop. The signals are
// blocked in every thread (threads inherit the mask of the main thread,
// which blocks them before any other thread starts) and taken by one
// waiting thread.
class SignalStop {
 public:
  SignalStop() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    waiter_ = std::thread([this] {
      int signal = 0;
      while (sigwait(&signals_, &signal) == 0 && !done_) {
        kovo::LogPlain("stopping on signal " + std::to_string(signal));
        kovo::RunLoop::main().stop();
      }
    });
  }
  ~SignalStop() {
    done_ = true;
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
  }

 private:
  sigset_t signals_;
  std::atomic<bool> done_{false};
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

int ApplicationMain(int /*argc*/, char** /*argv*/, const std::function<void()>& installBackends) {
  SignalStop signalStop;
  if (!AppBundle::install()) kovo::LogPlain("bundle: running with what could be installed");
  kovo::CookieStore::shared().setStorageFile(kovo::Paths::home() + "/Library/Cookies/cookies.json");
  if (installBackends) installBackends();

  AppDelegate delegate;
  if (!delegate.applicationDidFinishLaunchingWithOptions(kovo::Json::object())) return 1;
  kovo::RunLoop::main().run();
  delegate.applicationWillTerminate();
  return 0;
}
