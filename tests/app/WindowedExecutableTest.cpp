// yxquov in its window (the display of the test, Xvfb under scripts/test)
// ends cleanly on SIGTERM and SIGINT, as from a service manager or Ctrl-C:
// the stop line, the termination, status 0.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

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

}  // namespace
