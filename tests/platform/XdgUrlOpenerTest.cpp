#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/RecordingUrlOpener.h"
#include "platform/UrlOpener.h"
#include "platform/XdgTextMessageSender.h"
#include "platform/XdgUrlOpener.h"
#include "tests/platform/TempHome.h"
#include "tests/support/DesktopSmsProgram.h"

namespace kovo {
namespace {

std::string ReadWhenPresent(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

TEST(XdgUrlOpenerTest, TheAddressIsOneArgumentAndNoShellSeesIt) {
  TempHome home;
  const std::string script = home.path() + "/fake-open";
  const std::string out = home.path() + "/args";
  {
    std::ofstream file(script);
    file << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << out << ".part'\n"
         << "echo >> '" << out << ".part'\nmv '" << out << ".part' '" << out << "'\n";
  }
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);

  XdgUrlOpener opener(script);
  // Characters a shell would act on stay inside the one argument ("1|":
  // exactly one argument arrived).
  const std::string url = "http://127.0.0.1/a;touch%20x?b=$(id)&c=`id`|d";
  ASSERT_TRUE(opener.openURL(url));
  EXPECT_EQ(ReadWhenPresent(out), "1|" + url + "|\n");

  std::filesystem::remove(out);
  EXPECT_FALSE(opener.openURL("--version"));
  EXPECT_FALSE(opener.openURL("file:///etc/passwd"));
  EXPECT_TRUE(opener.openURL("tel://10086"));
  EXPECT_EQ(ReadWhenPresent(out), "1|tel://10086|\n");

  XdgUrlOpener missing(home.path() + "/no-such-program");
  EXPECT_FALSE(missing.openURL("tel://10086"));
}

// ---- text messages ----

// A program at `path` made of `body` (a shell script).
void WriteProgram(const std::string& path, const std::string& body) {
  {
    std::ofstream file(path);
    file << "#!/bin/sh\n" << body;
  }
  ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
}

TEST(XdgTextMessageSenderTest, ADesktopProgramForSmsIsWhatMakesTextMessagesPossible) {
  TempHome home;
  struct Case {
    const char* name;
    std::string query;  // what the stand-in for xdg-mime does
    bool canSend;
  };
  const Case cases[] = {
      {"a handler", "[ \"$*\" = 'query default x-scheme-handler/sms' ] && echo fake-sms.desktop\n", true},
      {"no handler", "exit 0\n", false},
      {"white space only", "echo '  '\n", false},
      {"the query fails", "echo fake-sms.desktop; exit 3\n", false},
      {"no answer in time", "exec sleep 30\n", false},
  };
  for (const Case& c : cases) {
    const std::string program = home.path() + "/query";
    WriteProgram(program, c.query);
    XdgTextMessageSender sender(program, std::chrono::milliseconds(500));
    EXPECT_EQ(sender.canSend(), c.canSend) << c.name;
  }
  XdgTextMessageSender missing(home.path() + "/no-such-program");
  EXPECT_FALSE(missing.canSend());
}

TEST(XdgTextMessageSenderTest, TheMessageGoesOutAsOneEncodedSmsAddress) {
  struct Case {
    std::vector<std::string> recipients;
    std::string body;
    std::string address;
  };
  const Case cases[] = {
      {{"10086", "10010"}, "", "sms:10086,10010?body="},
      {{""}, "", "sms:?body="},
      {{"+8613800000000"}, "明天 8:30", "sms:+8613800000000?body=%E6%98%8E%E5%A4%A9%208%3A30"},
      // A recipient cannot end the list, start a body or reach a shell.
      {{"1?body=x", "2,3", "4;id", "+5+6"}, "a&b=c", "sms:1%3Fbody%3Dx,2%2C3,4%3Bid,+5%2B6?body=a%26b%3Dc"},
  };
  auto recorder = std::make_shared<RecordingUrlOpener>();
  UrlOpener::setShared(recorder);
  XdgTextMessageSender sender;
  for (const Case& c : cases) {
    EXPECT_EQ(MessageComposeViewController::textMessageAddress(c.recipients, c.body), c.address);
    EXPECT_TRUE(UrlOpener::isOpenable(c.address)) << c.address;
    EXPECT_TRUE(sender.send(c.recipients, c.body));
    EXPECT_EQ(recorder->opened().back(), c.address);
  }
  for (const char* refused : {"sms:1 2", "sms:1?body=a b", "sms:1?text=a", "sms:1?body=%4", "sms:1?body=a,b",
                              "sms:1;id", "sms:$(id)", "SMS:1", "sms:1?body=%zz"}) {
    EXPECT_FALSE(UrlOpener::isOpenable(refused)) << refused;
  }
  UrlOpener::setShared(nullptr);
}

// The desktop's own tools: a program registered for sms: in the user's
// mimeapps.list is found by xdg-mime and gets the address from xdg-open.
TEST(XdgTextMessageSenderTest, TheDesktopsSmsProgramGetsTheMessage) {
  TempHome home;
  KovoTest::DesktopSmsProgram desktop(home.path());
  UrlOpener::setShared(std::make_shared<XdgUrlOpener>());
  // xdg-mime is a script that reads the desktop's files: on a busy machine
  // it may take longer than the app allows it.
  XdgTextMessageSender sender("xdg-mime", std::chrono::minutes(1));
  EXPECT_FALSE(sender.canSend()) << "no program installed yet";

  desktop.Install();
  ASSERT_TRUE(sender.canSend());
  ASSERT_TRUE(sender.send({"10086", "10010"}, "到了"));
  EXPECT_EQ(desktop.WaitForAddress(), "sms:10086,10010?body=%E5%88%B0%E4%BA%86");
  UrlOpener::setShared(nullptr);
}

}  // namespace
}  // namespace kovo
