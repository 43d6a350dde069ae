#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace KovoTest {

// A desktop whose user settings live in `folder` (XDG_CONFIG_HOME and
// XDG_DATA_HOME there, no desktop environment named) and whose system data
// is the machine's without its programs (a folder of links to every entry
// of /usr/share but "applications": the toolkit still finds its icons, MIME
// types and schemas), for this process and the programs it starts, as
// xdg-mime and xdg-open read them; and, once installed, a program
// registered there for "sms:" addresses that writes the address it gets
// into a file. DISPLAY is set when unset: xdg-open hands addresses to
// registered programs only in a graphical session (the program draws
// nothing).
class DesktopSmsProgram {
 public:
  explicit DesktopSmsProgram(std::string folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_ + "/config");
    std::filesystem::create_directories(folder_ + "/data/applications");
    std::filesystem::create_directories(folder_ + "/system");
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/share", ignored)) {
      if (entry.path().filename() == "applications") continue;
      std::filesystem::create_symlink(entry.path(), folder_ + "/system/" + entry.path().filename().string(), ignored);
    }
    ::setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (folder_ + "/none").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (folder_ + "/system").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::setenv("DISPLAY", ":99", 0);
  }

  // The program, its desktop entry and the user's default for sms:.
  void Install() {
    const std::string program = folder_ + "/fake-sms";
    {
      std::ofstream script(program);
      script << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << out() << ".part'; mv '" << out() << ".part' '" << out()
             << "'\n";
    }
    ::chmod(program.c_str(), 0700);
    std::ofstream entry(folder_ + "/data/applications/fake-sms.desktop");
    entry << "[Desktop Entry]\nType=Application\nName=Fake SMS\nExec=" << program
          << " %u\nMimeType=x-scheme-handler/sms;\n";
    std::ofstream apps(folder_ + "/config/mimeapps.list");
    apps << "[Default Applications]\nx-scheme-handler/sms=fake-sms.desktop\n";
  }

  // The address the program got (its line), or "" while it got none.
  std::string Address() const {
    std::ifstream in(out());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : std::string();
  }
  // Waits, blocking this thread, until the program got an address: "" when
  // none came within a minute (the desktop's scripts are slow on a busy
  // machine).
  std::string WaitForAddress() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (Address().empty() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Address();
  }

 private:
  std::string out() const { return folder_ + "/opened"; }

  std::string folder_;
};

}  // namespace KovoTest
