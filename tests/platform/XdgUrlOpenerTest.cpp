#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/XdgUrlOpener.h"
#include "tests/platform/TempHome.h"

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

}  // namespace
}  // namespace kovo
