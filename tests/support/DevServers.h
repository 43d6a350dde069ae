#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/HttpTestServer.h"
#include "tests/support/KmtpTestServer.h"
#include "tests/support/SchoolPlatformServer.h"

namespace KovoTest {

// Everything the app talks to, on loopback, for running it by hand and for
// the end-to-end tests: the stand-in school platform (pages and JSON
// endpoints), the Kmtp messaging server with its navigation endpoint, and a
// file transfer server. The messaging server accepts every log-in and
// greets each user who connects with a pushed text message; the platform
// keeps a user file for the start page's user. Each server
// stops after `lifetime`, on Stop(), or when this object goes.
//
// Thread contract: Start and Stop on one thread; the servers' own members
// are safe from any thread.
class DevServers {
 public:
  // What the greeting says and who sends it.
  static constexpr const char* kGreeting = "欢迎使用课堂考勤！消息服务已连接。";
  static constexpr const char* kGreetingSender = "school-office";
  // The user file the start page's 下载 button asks for ("download" with
  // this "fname"), kept for the start page's user.
  static constexpr const char* kUserFileName = "notes.txt";
  static constexpr const char* kUserFileText = "第一节课：8:00 数学\n第二节课：9:00 语文\n";

  struct Options {
    std::chrono::seconds lifetime{3600};
    std::string greeting = kGreeting;
  };

  DevServers() : DevServers(Options{}) {}
  explicit DevServers(Options options);
  ~DevServers();
  DevServers(const DevServers&) = delete;
  DevServers& operator=(const DevServers&) = delete;

  // Starts all three; false (and nothing left running) when one cannot.
  bool Start();
  void Stop();

  // The app's settings that point it here.
  std::string BaseUrl() const;     // YXQUOV_BASE_URL
  std::string NaviUrl() const;     // KOVO_NAVI_URL
  std::string UploadHost() const;  // KOVO_UPLOAD_HOST

  SchoolPlatformServer& platform() { return platform_; }
  KmtpTestServer& messaging() { return messaging_; }
  HttpTestServer& files() { return files_; }

 private:
  Options options_;
  SchoolPlatformServer platform_;
  KmtpTestServer messaging_;
  HttpTestServer files_;
};

}  // namespace KovoTest
