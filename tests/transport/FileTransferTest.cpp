/*
 * Tests of uploads and downloads against a local HttpTestServer, and of the parts they rely on:
 * ReceiveDownloadPiece and CHttpResponse fed by hand, WriteFileAtomically, the leftover sweep, and
 * the URL parsers. FileTransferTest sets a fresh cache folder as the local path, points uploads at
 * the test server, and gathers log lines from all threads. Each transfer reports to a
 * RecordingCallback that stores progress, data and the result under one mutex, and wakes Wait on
 * the result. SecureDownloadTest puts a TLS proxy with its own authority in front of the same
 * server.
 */
#include "core/transport/FileTransfer.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/transport/CHttpResponse.h"
#include "core/transport/CoreLog.h"
#include "core/transport/TransferStream.h"
#include "core/transport/TransportState.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/SpawnArguments.h"
#include "tests/support/TempBase.h"
#include "tests/support/TlsTestProxy.h"

namespace KovoCloud {
namespace {

namespace fs = std::filesystem;
using KovoTest::HttpTestServer;

// The connections of this process to `port` on this machine, as their
// client end sees them: its sockets whose peer is that port.
int ConnectionsTo(uint16_t port) {
  int count = 0;
  // Each open descriptor of the process appears as a numbered entry here.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // getpeername fails on files, pipes and listening sockets, so only connected sockets are
    // counted. The test server's accepted sockets live in this same process but have the client's
    // port as their peer, so only the client ends match. sin_port is in network order, hence
    // htons.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && peer.sin_port == htons(port)) {
      ++count;
    }
  }
  return count;
}

// Records what a transfer reports and on which thread.
class RecordingCallback : public IUpdownCallback {
 public:
  // With a port: the connections to it still open at the body and at the
  // result are counted, as the transfer reports them.
  explicit RecordingCallback(uint16_t watchedPort = 0) : watchedPort_(watchedPort) {}

  // The calling thread is recorded with each report, so AllOnThreadOtherThan can check all of
  // them.
  void OnProgress(int32_t percent) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.push_back(percent);
    threads_.push_back(std::this_thread::get_id());
  }
  void OnDownloadData(int64_t length, const unsigned char* data) override {
    // The connections are counted before the lock is taken, and summed into openAtLastReports_. A
    // single open connection at either the body or the result makes the total non-zero.
    const int open = watchedPort_ != 0 ? ConnectionsTo(watchedPort_) : 0;
    std::lock_guard<std::mutex> lock(mutex_);
    openAtLastReports_ += open;
    // The data is replaced, not appended; dataCalls_ shows how many deliveries there were.
    data_.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    dataCalls_++;
  }
  // Error carries every result, success included (code 0), and it is what Wait waits for.
  void Error(int32_t code, const char* text) override {
    const int open = watchedPort_ != 0 ? ConnectionsTo(watchedPort_) : 0;
    std::lock_guard<std::mutex> lock(mutex_);
    openAtLastReports_ += open;
    code_ = code;
    text_ = text;
    errors_++;
    threads_.push_back(std::this_thread::get_id());
    done_.notify_all();
  }

  // Waits for the result; false when none came in time.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers a result that arrived before Wait started, and spurious wakeups. After
    // 20 seconds without a result it returns false.
    return done_.wait_for(lock, std::chrono::seconds(20), [this] { return errors_ > 0; });
  }
  int32_t code() { return Locked(code_); }
  std::string text() { return Locked(text_); }
  std::vector<int32_t> progress() { return Locked(progress_); }
  std::string data() { return Locked(data_); }
  int dataCalls() { return Locked(dataCalls_); }
  int errors() { return Locked(errors_); }
  int openAtLastReports() { return Locked(openAtLastReports_); }
  // With no reports at all this returns true.
  bool AllOnThreadOtherThan(std::thread::id caller) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto id : threads_) {
      if (id == caller) return false;
    }
    return true;
  }

 private:
  // The copy is made while the lock is held, so a reader never sees a string or vector half
  // written by a transfer thread.
  template <typename T>
  T Locked(const T& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    return value;
  }

  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<int32_t> progress_;
  std::vector<std::thread::id> threads_;
  std::string data_;
  int dataCalls_ = 0;
  // The code stays -1 until a result arrives.
  int32_t code_ = -1;
  std::string text_;
  int errors_ = 0;
  const uint16_t watchedPort_;
  int openAtLastReports_ = 0;
};

// Log lines of all threads; shared so that a late line finds it alive.
struct LogRecord {
  std::mutex mutex;
  std::vector<std::string> lines;
};

std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  // Each byte is 'a' plus i*7 mod 26: i=0 gives 'a', i=1 'h', i=4 'c' (28 mod 26 = 2). The pattern
  // repeats every 26 bytes, so a shifted or dropped byte shows in a comparison.
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + (i * 7) % 26);
  return bytes;
}

// The delimiter line is "--" plus the boundary, so the boundary in the Content-Type header is this
// text minus its first two dashes.
const std::string kDelimiter = "----HYJA7712C1F664E4851AC95F3B87BEDACF0";

// The upload request as the server must see it, written out independently.
std::string ExpectedUpload(uint16_t port, const std::string& token, const std::string& key,
                           const std::string& mime, const std::string& data) {
  // There are three parts: the token, the key, and the file, whose filename is the key and whose
  // Content-Type is the given mime.
  std::string form = kDelimiter + "\r\n" +
                     "Content-Disposition: form-data; name=\"token\"\r\n\r\n" + token + "\r\n" +
                     kDelimiter + "\r\n" + "Content-Disposition: form-data; name=\"key\"\r\n\r\n" +
                     key + "\r\n" + kDelimiter + "\r\n" +
                     "Content-Disposition: form-data; name=\"file\"; filename=\"" + key +
                     "\"\r\nContent-Type: " + mime + "\r\n\r\n";
  // The 43 bytes after the data are "\r\n" (2), the 39-character delimiter and the closing "--"
  // (2), so Content-Length covers everything after the blank line.
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: multipart/form-data; boundary=--HYJA7712C1F664E4851AC95F3B87BEDACF0"
         "\r\nContent-Length: " +
         std::to_string(form.size() + data.size() + 43) + "\r\n\r\n" + form + data + "\r\n" +
         kDelimiter + "--";
}

class FileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string folder = KovoTest::FastTempBase() + "/kovo-files-XXXXXX";
    // mkdtemp writes the created name into the string's own buffer.
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    root_ = folder;
    localPath_ = root_ + "/cache";
    fs::create_directory(localPath_);
    // The local path is process-wide; partial downloads are kept there until a transfer finishes.
    SetLocalPath(localPath_);
    ASSERT_TRUE(server_.Start());
    SetUploadServer("127.0.0.1", server_.port());
    log_ = std::make_shared<LogRecord>();
    SetLogSinkForTesting([log = log_](std::string_view line) {
      std::lock_guard<std::mutex> lock(log->mutex);
      log->lines.emplace_back(line);
    });
  }
  void TearDown() override {
    // The sink is cleared and the seams reset before the server stops and the folder is removed,
    // so nothing set here leaks into the next test.
    SetLogSinkForTesting(nullptr);
    SetThreadStarterForTesting(nullptr);
    SetHostResolverForTesting(nullptr);
    server_.Stop();
    SetLocalPath("");
    fs::remove_all(root_);
  }

  RecordingCallback& Upload(const std::string& token, const std::string& key,
                            const std::string& data, const std::string& mime = "image/jpeg") {
    // The callback is kept in callbacks_ until the test ends, because UploadFile returns before
    // the transfer thread is done with it.
    callbacks_.push_back(std::make_unique<RecordingCallback>());
    RecordingCallback& callback = *callbacks_.back();
    UploadFile(token.c_str(), key.c_str(), reinterpret_cast<const unsigned char*>(data.data()),
               data.size(), mime.c_str(), &callback);
    // EXPECT rather than ASSERT: the reference is still returned on a timeout, and the checks that
    // follow then fail on its unset fields.
    EXPECT_TRUE(callback.Wait());
    return callback;
  }

  RecordingCallback& Download(const std::string& url, uint16_t watchedPort = 0) {
    callbacks_.push_back(std::make_unique<RecordingCallback>(watchedPort));
    RecordingCallback& callback = *callbacks_.back();
    DownloadFile(url.c_str(), &callback);
    EXPECT_TRUE(callback.Wait());
    return callback;
  }

  std::string PartialFile(const std::string& name) {
    std::ifstream in(localPath_ + "/" + name, std::ios::binary);
    // A missing file reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  bool LogMentions(const std::string& text) {
    std::lock_guard<std::mutex> lock(log_->mutex);
    for (const auto& line : log_->lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  HttpTestServer server_;
  std::string root_;
  std::string localPath_;
  std::shared_ptr<LogRecord> log_;
  // Kept until the end of the test: a transfer thread may still be leaving
  // the callback's Error when the test wakes up.
  std::vector<std::unique_ptr<RecordingCallback>> callbacks_;
};

// --------------------------------------------------------------- uploads

TEST_F(FileTransferTest, UploadSendsTheMultipartRequestByteForByte) {
  // The data starts with a NUL, 0xff, CR LF and "--", so bytes that look like line ends or a
  // delimiter must still pass unchanged. The explicit length 7 keeps the NUL.
  const std::string data = std::string("\x00\x01\xff\r\n--", 7) + Pattern(300);
  RecordingCallback& callback = Upload("secret-token", "image_jpeg__KV-2026", data);

  EXPECT_EQ(callback.code(), 0);
  EXPECT_EQ(callback.text(), "success");
  // Every report comes from a thread other than the test's own.
  EXPECT_TRUE(callback.AllOnThreadOtherThan(std::this_thread::get_id()));
  ASSERT_EQ(server_.Requests().size(), 1u);
  const std::string request = server_.Requests()[0];
  EXPECT_EQ(request,
            ExpectedUpload(server_.port(), "secret-token", "image_jpeg__KV-2026", "image/jpeg", data));
  // The declared length is exactly what follows the headers.
  size_t bodyStart = request.find("\r\n\r\n") + 4;
  EXPECT_NE(request.find("Content-Length: " + std::to_string(request.size() - bodyStart) + "\r\n"),
            std::string::npos);
  // The token never reaches the log.
  EXPECT_TRUE(LogMentions("upload to cloud: "));
  EXPECT_FALSE(LogMentions("secret-token"));
}

TEST_F(FileTransferTest, UploadProgressFollowsTheChunksOfTheRequest) {
  // A file length that makes the whole request exactly 10000 bytes: chunks
  // of 4096 give 42 and 82, and the last one would be 100.
  size_t length = 10000 - ExpectedUpload(server_.port(), "T", "K", "image/jpeg", "").size();
  while (ExpectedUpload(server_.port(), "T", "K", "image/jpeg", Pattern(length)).size() > 10000) {
    --length;  // a longer Content-Length value
  }
  ASSERT_EQ(ExpectedUpload(server_.port(), "T", "K", "image/jpeg", Pattern(length)).size(), 10000u);

  RecordingCallback& callback = Upload("T", "K", Pattern(length));
  EXPECT_EQ(callback.code(), 0);
  // The progress is 1 and 2 before any bytes are sent, then one value per 4096-byte chunk. The
  // last value, 100, comes with the success.
  EXPECT_EQ(callback.progress(), (std::vector<int32_t>{1, 2, 42, 82, 100}));
}

TEST_F(FileTransferTest, UploadReportsTheServersStatusAndFailures) {
  struct Case {
    std::string reply;
    int32_t code;
    std::string text;
  };
  // The reported text is the rest of the status line up to the newline, so it keeps the carriage
  // return. Any status other than 0, even 201, is passed on as the code.
  const Case cases[] = {
      {"HTTP/1.1 401 Unauthorized\r\n\r\n", 401, "Unauthorized\r"},
      {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", 500,
       "Internal Server Error\r"},
      {"HTTP/1.1 201 Created\r\n\r\n", 201, "Created\r"},
      // Nothing readable as a status: a failure, never code 0.
      {"garbage without a status", 30002, "invalid reply from the upload server"},
      {"HTTP/1.1 0 Zero\r\n\r\n", 30002, "invalid reply from the upload server"},
      // The server hangs up without a reply.
      {"", 30002, "recv data error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    HttpTestServer::Reply reply;
    reply.raw = c.reply;
    server_.SetReply(reply);
    RecordingCallback& callback = Upload("T", "K", "0123456789");
    EXPECT_EQ(callback.code(), c.code);
    EXPECT_EQ(callback.text(), c.text);
    std::vector<int32_t> progress = callback.progress();
    // In none of these cases, not even 201, does progress reach 100.
    EXPECT_TRUE(std::find(progress.begin(), progress.end(), 100) == progress.end());
  }
}

TEST_F(FileTransferTest, UploadFailsWithoutAServer) {
  // Starting and stopping a server gives a port on which nothing listens.
  HttpTestServer gone;
  ASSERT_TRUE(gone.Start());
  uint16_t port = gone.port();
  gone.Stop();
  SetUploadServer("127.0.0.1", port);
  RecordingCallback& callback = Upload("T", "K", "0123456789");
  EXPECT_EQ(callback.code(), 30002);
  EXPECT_EQ(callback.text(), "could not connect to the upload server");
}

// A resolver that knows "media.test" as 127.0.0.1 until it is switched off.
std::atomic<bool> g_resolverUp{true};
uint32_t TestResolver(const std::string& host) {
  // The address is returned in network order, and 0 stands for a failed lookup.
  return g_resolverUp.load() && host == "media.test" ? htonl(INADDR_LOOPBACK) : 0;
}

TEST_F(FileTransferTest, AFailedLookupFallsBackToTheLastAddress) {
  SetHostResolverForTesting(&TestResolver);
  g_resolverUp = true;
  HttpTestServer::Reply reply;
  reply.body = "bytes";
  server_.SetReply(reply);
  const std::string url = "http://media.test:" + std::to_string(server_.port()) + "/a.jpg";
  SetUploadServer("media.test", server_.port());
  // These first transfers succeed with the resolver up, and each lets its host's address be
  // remembered.
  EXPECT_EQ(Download(url).code(), 0);
  EXPECT_EQ(Upload("T", "K", "data").code(), 0);

  g_resolverUp = false;
  RecordingCallback& download = Download(url);
  // With lookups failing, both the download and the upload reach the server through the remembered
  // address, so it has seen four requests.
  EXPECT_EQ(download.code(), 0);
  EXPECT_EQ(download.data(), "bytes");
  EXPECT_EQ(Upload("T", "K", "data").code(), 0);
  EXPECT_EQ(server_.Requests().size(), 4u);
  // A host never resolved has nothing to fall back to.
  RecordingCallback& unknown = Download("http://other.test/a.jpg");
  EXPECT_EQ(unknown.code(), 30002);
  EXPECT_EQ(unknown.text(), "host not found");
  // The unknown host fails before any connection, so the count stays at four.
  EXPECT_EQ(server_.Requests().size(), 4u);
}

TEST_F(FileTransferTest, AnUploadWithoutTokenOrNameFailsAtOnceWithoutTraffic) {
  // Each of the two empty fields is refused on its own, with the same text.
  for (auto [token, key] : {std::pair{"", "K"}, std::pair{"T", ""}}) {
    RecordingCallback& callback = Upload(token, key, "0123456789");
    EXPECT_EQ(callback.code(), 30002);
    EXPECT_EQ(callback.text(), "file name and token cannot be NULL.");
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(FileTransferTest, EmptyUploadIsRefusedWithoutTraffic) {
  RecordingCallback& callback = Upload("T", "K", "");
  // An empty body is refused with its own code, 32002, and reported on the transfer thread like
  // any other result.
  EXPECT_EQ(callback.code(), 32002);
  EXPECT_EQ(callback.text(), "upload data size is 0");
  EXPECT_TRUE(callback.progress().empty());
  EXPECT_TRUE(callback.AllOnThreadOtherThan(std::this_thread::get_id()));
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(FileTransferTest, ATransferWhoseThreadCannotStartReports30002) {
  // With the starter failing, each result is reported before UploadFile or DownloadFile returns.
  // Stack callbacks therefore do not need Wait or callbacks_.
  SetThreadStarterForTesting([](void* (*)(void*), void*) { return false; });
  RecordingCallback upload;
  UploadFile("T", "K", reinterpret_cast<const unsigned char*>("abc"), 3, "image/jpeg", &upload);
  RecordingCallback download;
  DownloadFile(server_.Url("/x.jpg").c_str(), &download);
  // Reported at once, on the caller's thread: no other thread exists.
  for (RecordingCallback* callback : {&upload, &download}) {
    EXPECT_EQ(callback->errors(), 1);
    EXPECT_EQ(callback->code(), 30002);
    EXPECT_EQ(callback->text(), "could not start the transfer thread");
  }
}

// ------------------------------------------------------------- downloads

TEST_F(FileTransferTest, DownloadDeliversTheBodyAfterItsProgress) {
  HttpTestServer::Reply reply;
  reply.body = Pattern(5000);
  reply.pieces = {1000, 2000};
  server_.SetReply(reply);
  RecordingCallback& callback = Download(server_.Url("/a/b.jpg?x=1"));

  EXPECT_EQ(callback.code(), 0);
  EXPECT_EQ(callback.text(), "ok");
  EXPECT_EQ(callback.dataCalls(), 1);
  EXPECT_EQ(callback.data(), Pattern(5000));
  EXPECT_TRUE(callback.AllOnThreadOtherThan(std::this_thread::get_id()));
  // The progress starts with 1 and 2, never goes down, and ends with 100 twice: once for the last
  // bytes and once more before the body is delivered.
  std::vector<int32_t> progress = callback.progress();
  ASSERT_GE(progress.size(), 4u);
  EXPECT_EQ(progress[0], 1);
  EXPECT_EQ(progress[1], 2);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress[progress.size() - 2], 100);
  EXPECT_EQ(progress.back(), 100);

  ASSERT_EQ(server_.Requests().size(), 1u);
  // The request is matched byte for byte, header order included; the Host header carries no port
  // here.
  EXPECT_EQ(server_.Requests()[0],
            "GET /a/b.jpg?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8\r\n"
            "User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10_9_3) AppleWebKit/537.36 (KHTML, "
            "like Gecko) Chrome/35.0.1916.153 Safari/537.36\r\n"
            "Accept-Encoding: identity\r\nAccept-Language: zh-CN,zh;q=0.8\r\n\r\n");
  // After success the partial file, named from the path as a_b.jpg plus .tmp, is gone.
  EXPECT_FALSE(fs::exists(localPath_ + "/a_b.jpg.tmp"));
}

// Whatever ends a download, its connection is closed before the body and
// the result are reported: whoever hears them may end the process.
TEST_F(FileTransferTest, ADownloadsConnectionIsClosedBeforeItsLastReports) {
  struct Case {
    const char* name;
    HttpTestServer::Reply reply;
    int32_t code;
  };
  HttpTestServer::Reply complete;
  complete.body = Pattern(5000);
  complete.pieces = {1000};
  HttpTestServer::Reply refused;
  refused.statusLine = "HTTP/1.1 404 Not Found";
  refused.body = "gone";
  HttpTestServer::Reply cut;
  cut.body = Pattern(5000);
  cut.cutAfter = 2000;
  const Case cases[] = {
      {"complete", complete, 0},
      {"refused status", refused, 404},
      {"closed by the server midway", cut, TransportCode::kNetUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetReply(c.reply);
    // Watching the server's port makes the callback count the download's own client connection at
    // the body and at the result.
    RecordingCallback& callback = Download(server_.Url("/closed.jpg"), server_.port());
    EXPECT_EQ(callback.code(), c.code) << callback.text();
    // The sum must be 0 for every ending: success, a refused status, or a cut.
    EXPECT_EQ(callback.openAtLastReports(), 0);
  }
}

TEST(DownloadPieceTest, ProgressFollowsTheBodyBytes) {
  RecordingCallback callback;
  CHttpResponse response;
  const std::string body = Pattern(5000);
  const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + body.substr(0, 1000);
  auto feed = [&](const std::string& bytes) {
    return ReceiveDownloadPiece(response, reinterpret_cast<const uint8_t*>(bytes.data()),
                                bytes.size(), &callback);
  };
  // Each piece returns kContinue until the declared 5000 body bytes are in, and kDone then.
  EXPECT_EQ(feed(first), DownloadStep::kContinue);
  EXPECT_EQ(feed(body.substr(1000, 2000)), DownloadStep::kContinue);
  EXPECT_EQ(feed(body.substr(3000)), DownloadStep::kDone);
  // The progress follows the body bytes received, 1000, 3000 and 5000 of 5000, and the last piece
  // reports 100 twice.
  EXPECT_EQ(callback.progress(), (std::vector<int32_t>{21, 60, 100, 100}));
  EXPECT_EQ(callback.data(), body);
  EXPECT_EQ(callback.code(), 0);
  EXPECT_EQ(callback.text(), "ok");
}

// The download's connection is closed before its last reports: whoever
// hears the result may end the process, and the TLS library's state with
// it, while the download's thread would still be freeing its connection.
TEST(DownloadPieceTest, TheConnectionIsClosedBeforeTheLastReports) {
  struct Case {
    const char* name;
    std::string reply;
    int32_t code;
    // Reported before the close: the progress of each piece, up to the
    // last one's (then 100 again, the body and the result follow).
    std::vector<int32_t> progressBefore;
  };
  const Case cases[] = {
      {"complete", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd", 0, {100}},
      {"complete in two pieces", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nabcd|efgh", 0,
       {51, 100}},
      {"refused status", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nabcd", 404, {}},
      {"empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", TransportCode::kEmptyTransfer, {}},
      {"encoded", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\nabcd",
       TransportCode::kNetUnavailable, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingCallback callback;
    CHttpResponse response;
    int closes = 0;
    std::vector<int32_t> progressAtClose;
    int errorsAtClose = -1;
    // The close callback snapshots the progress and the number of results at the moment it runs.
    const auto close = [&] {
      ++closes;
      progressAtClose = callback.progress();
      errorsAtClose = callback.errors();
    };
    DownloadStep step = DownloadStep::kContinue;
    size_t at = 0;
    // The reply is cut at each '|' into separate pieces, and feeding stops at the first step that
    // is not kContinue.
    while (step == DownloadStep::kContinue && at < c.reply.size()) {
      size_t end = c.reply.find('|', at);
      if (end == std::string::npos) end = c.reply.size();
      step = ReceiveDownloadPiece(response, reinterpret_cast<const uint8_t*>(c.reply.data() + at),
                                  end - at, &callback, close);
      at = end + 1;
    }
    EXPECT_EQ(step, DownloadStep::kDone);
    // The close happens exactly once, with no result reported yet; its progress matches
    // progressBefore for the case.
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(errorsAtClose, 0);
    EXPECT_EQ(progressAtClose, c.progressBefore);
    EXPECT_EQ(callback.errors(), 1);
    EXPECT_EQ(callback.code(), c.code);
  }
}

TEST(DownloadPieceTest, HeadersMayArriveInAnySplit) {
  const std::string reply = "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 6\r\n\r\nabcdef";
  // Every split point is tried, including inside header names and inside the blank line ending the
  // headers.
  for (size_t split = 1; split < reply.size(); ++split) {
    SCOPED_TRACE(split);
    CHttpResponse response;
    auto bytes = reinterpret_cast<const uint8_t*>(reply.data());
    ASSERT_EQ(response.Append(bytes, split), CHttpResponse::AppendResult::kOk);
    ASSERT_EQ(response.Append(bytes + split, reply.size() - split), CHttpResponse::AppendResult::kOk);
    ASSERT_TRUE(response.IsComplete());
    // The body is read as a C string, so GetBody ends in a terminator after the six bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(response.GetBody())), "abcdef");
    EXPECT_EQ(response.GetHeader("Accept-Ranges"), "bytes");
  }
}

TEST_F(FileTransferTest, ACutDownloadResumesFromItsPartialFile) {
  const std::string body = Pattern(5000);
  HttpTestServer::Reply cut;
  cut.headers = {"Accept-Ranges: bytes"};
  cut.body = body;
  cut.cutAfter = 3000;
  // A queued reply serves the next request before the reply set with SetReply, so the first
  // download gets the cut.
  server_.QueueReply(cut);
  const std::string url = server_.Url("/dir%2Fpic.jpg?v=2");

  RecordingCallback& first = Download(url);
  // The cut download fails without delivering data, but its 3000 bytes stay in the partial file.
  // The name comes from the path, with the encoded slash turned into '_'.
  EXPECT_EQ(first.code(), 30002);
  EXPECT_EQ(first.dataCalls(), 0);
  EXPECT_EQ(PartialFile("dir_pic.jpg.tmp"), body.substr(0, 3000));

  HttpTestServer::Reply resume;
  resume.headers = {"Accept-Ranges: bytes"};
  resume.body = body;
  resume.honourRange = true;
  server_.SetReply(resume);
  RecordingCallback& second = Download(url);
  EXPECT_EQ(second.code(), 0);
  EXPECT_EQ(second.data(), body);
  ASSERT_EQ(server_.Requests().size(), 2u);
  // The second request asks for the rest, from byte 3000, and the finished download removes the
  // partial file.
  EXPECT_NE(server_.Requests()[1].find("\r\nRange: bytes=3000-\r\n\r\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(localPath_ + "/dir_pic.jpg.tmp"));
}

TEST_F(FileTransferTest, AWholeFileInAnswerToARangeDropsTheCachedPart) {
  const std::string url = server_.Url("/photo.jpg");
  // The 11 stale bytes are stored as this URL's partial file, so the download asks for a range
  // from byte 11.
  ASSERT_TRUE(SaveDataToFile(url, reinterpret_cast<const uint8_t*>("STALE-BYTES"), 11));
  HttpTestServer::Reply whole;  // ignores the range
  whole.headers = {"Accept-Ranges: bytes"};
  whole.body = Pattern(5000);
  server_.SetReply(whole);

  RecordingCallback& callback = Download(url);
  EXPECT_NE(server_.Requests()[0].find("Range: bytes=11-"), std::string::npos);
  // The server answers the range with the whole body. The cached part is dropped instead of
  // prefixed, so the data is exactly the server's body.
  EXPECT_EQ(callback.code(), 0);
  EXPECT_EQ(callback.data(), Pattern(5000));
}

TEST_F(FileTransferTest, ABadAnswerFailsAndKeepsNothing) {
  struct Case {
    const char* name;
    std::string reply;  // raw; the server hangs up after it
    int32_t code;
  };
  // A header written without a space after its colon counts as missing, giving the same 32002 as a
  // chunked body. A 206 whose range does not start where the request asked is refused.
  const Case cases[] = {
      {"error page", "HTTP/1.1 404 Not Found\r\nAccept-Ranges: bytes\r\nContent-Length: 50\r\n\r\n"
                     "<html>not found</html>", 404},
      {"status read as 0", "HTTP/1.1 OK\r\nContent-Length: 5\r\n\r\nabcde", 30002},
      {"more than declared", "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 4\r\n\r\nabcdefgh",
       30002},
      {"no length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n",
       32002},
      {"length without space", "HTTP/1.1 200 OK\r\nContent-Length:5000\r\n\r\nabc", 32002},
      {"range that does not continue", "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\n"
                                       "Content-Range: bytes 100-199/200\r\n\r\nxyz", 30002},
      // Nothing decodes content here, so an encoded body is never stored.
      {"gzip body", "HTTP/1.1 200 OK\r\ncontent-encoding: gzip\r\nContent-Length: 5\r\n\r\nabcde",
       30002},
      {"absurd size", "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n"
                      "Content-Length: 99999999999999999999999\r\n\r\nabc", 30002},
      {"endless headers", "HTTP/1.1 200 OK\r\n" + std::string(5000, 'h'), 30002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer::Reply reply;
    reply.raw = c.reply;
    server_.SetReply(reply);
    RecordingCallback& callback = Download(server_.Url("/bad.jpg"));
    EXPECT_EQ(callback.code(), c.code);
    EXPECT_EQ(callback.dataCalls(), 0);
    EXPECT_EQ(callback.errors(), 1);
    // No failure leaves a partial file behind.
    EXPECT_FALSE(fs::exists(localPath_ + "/bad.jpg.tmp"));
  }
}

TEST_F(FileTransferTest, APartialFileStaysUnderTheLocalPath) {
  HttpTestServer::Reply cut;
  cut.headers = {"Accept-Ranges: bytes"};
  cut.body = Pattern(100);
  cut.cutAfter = 40;
  server_.SetReply(cut);
  // The ".." segments stay inside one file name, ".._.._escape.jpg", so the partial file is kept
  // under the local path.
  RecordingCallback& callback = Download(server_.Url("/../../escape.jpg"));
  EXPECT_EQ(callback.code(), 30002);
  EXPECT_EQ(PartialFile(".._.._escape.jpg.tmp"), Pattern(40));
  EXPECT_FALSE(fs::exists(root_ + "/escape.jpg.tmp"));
  size_t files = 0;
  // Only one regular file exists anywhere under root_, and it is the partial file.
  for (const auto& entry : fs::recursive_directory_iterator(root_)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// Knows "files.test" and "other.test" as 127.0.0.1.
uint32_t LoopbackNames(const std::string& host) {
  // The loopback address is returned for both names and for the address text itself; anything else
  // fails.
  return host == "files.test" || host == "other.test" || host == "127.0.0.1"
             ? htonl(INADDR_LOOPBACK)
             : 0;
}

// https downloads through a TLS front with a test authority made here.
class SecureDownloadTest : public FileTransferTest {
 protected:
  void SetUp() override {
    FileTransferTest::SetUp();
    SetHostResolverForTesting(&LoopbackNames);
    // The proxy forwards to the plain server, presenting a certificate for the given name and
    // address.
    proxy_ = std::make_unique<KovoTest::TlsTestProxy>(
        server_.port(), KovoTest::TlsTestProxy::Names{{"files.test"}, {"127.0.0.1"}});
    ASSERT_TRUE(proxy_->Start());
    authorityPem_ = root_ + "/authority.pem";
    // The authority is written as PEM for tests to load as the trust file; by default none is set.
    ASSERT_TRUE(proxy_->WriteAuthorityPem(authorityPem_));
    HttpTestServer::Reply reply;
    reply.headers = {"Accept-Ranges: bytes"};
    reply.body = Pattern(9000);
    server_.SetReply(reply);
  }
  void TearDown() override {
    // The trust file is cleared before the proxy goes away, and the base TearDown then resets the
    // other seams.
    SetTlsTrustFileForTesting("");
    proxy_.reset();
    FileTransferTest::TearDown();
  }
  std::string Url(const std::string& host) {
    return "https://" + host + ":" + std::to_string(proxy_->port()) + "/secure/pic.jpg";
  }

  std::unique_ptr<KovoTest::TlsTestProxy> proxy_;
  std::string authorityPem_;
};

TEST_F(SecureDownloadTest, AVerifiedServerDeliversTheBytes) {
  SetTlsTrustFileForTesting(authorityPem_);
  // The certificate is checked against both a host name and an address given as a URL host.
  for (const std::string host : {"files.test", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    RecordingCallback& callback = Download(Url(host));
    EXPECT_EQ(callback.code(), 0) << callback.text();
    EXPECT_TRUE(callback.data() == Pattern(9000));
  }
  // The requests reach the server through the proxy, so the test waits until both are recorded
  // before reading them.
  ASSERT_TRUE(server_.WaitForRequests(2));
  EXPECT_EQ(server_.Requests()[0].substr(0, 30), "GET /secure/pic.jpg HTTP/1.1\r\n");
}

TEST_F(SecureDownloadTest, AServerThatCannotProveItsNameGetsNoRequest) {
  struct Case {
    const char* name;
    bool trusted;
    std::string host;
  };
  const Case cases[] = {
      {"authority not trusted", false, "files.test"},
      {"certificate for another name", true, "other.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetTlsTrustFileForTesting(c.trusted ? authorityPem_ : "");
    RecordingCallback& callback = Download(Url(c.host));
    // An unknown authority and a certificate for another name both fail the handshake. The proxied
    // server receives no request, and no partial file is started.
    EXPECT_EQ(callback.code(), 30002);
    EXPECT_NE(callback.text().find("certificate not accepted"), std::string::npos)
        << callback.text();
    EXPECT_EQ(callback.dataCalls(), 0);
  }
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_FALSE(fs::exists(localPath_ + "/secure_pic.jpg.tmp"));
}

TEST_F(SecureDownloadTest, ACutSecureDownloadResumesWithARange) {
  SetTlsTrustFileForTesting(authorityPem_);
  HttpTestServer::Reply cut;
  cut.headers = {"Accept-Ranges: bytes"};
  cut.body = Pattern(9000);
  cut.cutAfter = 3000;
  server_.QueueReply(cut);
  HttpTestServer::Reply rest;
  rest.body = Pattern(9000);
  rest.honourRange = true;
  server_.SetReply(rest);

  EXPECT_EQ(Download(Url("files.test")).code(), 30002);
  EXPECT_EQ(PartialFile("secure_pic.jpg.tmp"), Pattern(3000));
  RecordingCallback& callback = Download(Url("files.test"));
  EXPECT_EQ(callback.code(), 0) << callback.text();
  EXPECT_TRUE(callback.data() == Pattern(9000));
  ASSERT_TRUE(server_.WaitForRequests(2));
  EXPECT_NE(server_.Requests()[1].find("Range: bytes=3000-\r\n"), std::string::npos);
}

TEST_F(SecureDownloadTest, ASecureDownloadsConnectionIsClosedBeforeItsLastReports) {
  HttpTestServer::Reply cut;
  cut.body = Pattern(9000);
  cut.cutAfter = 3000;
  struct Case {
    const char* name;
    bool trusted;
    std::optional<HttpTestServer::Reply> reply;
    int32_t code;
  };
  const Case cases[] = {
      {"complete", true, std::nullopt, 0},
      {"closed by the server midway", true, cut, TransportCode::kNetUnavailable},
      {"certificate not accepted", false, std::nullopt, TransportCode::kNetUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetTlsTrustFileForTesting(c.trusted ? authorityPem_ : "");
    if (c.reply) server_.QueueReply(*c.reply);
    RecordingCallback& callback = Download(Url("files.test"), proxy_->port());
    EXPECT_EQ(callback.code(), c.code) << callback.text();
    EXPECT_EQ(callback.openAtLastReports(), 0);
  }
}

TEST_F(FileTransferTest, OnlyHttpUrlsAreFetched) {
  // Other schemes, a URL without a scheme, and one carrying CR LF are refused before any
  // connection.
  for (const std::string url : {"ftp://127.0.0.1/x.jpg", "file:///etc/passwd", "x.jpg",
                                "http://127.0.0.1/a\r\nX-Injected: 1"}) {
    SCOPED_TRACE(url);
    RecordingCallback& callback = Download(url);
    EXPECT_EQ(callback.code(), 30002);
    EXPECT_EQ(callback.text(), "invalid download url");
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST(AtomicFileTest, ASaveKilledMidwayLeavesNoTemporaryFileBehind) {
  // In memory, where syncs cost nothing: the sweeps below meet saves in
  // progress only over thousands of them.
  std::string pattern = KovoTest::FastTempBase() + "/kovo-atomic-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string folder = pattern;
  // A save killed after half its bytes, as WriteFileAtomically writes them:
  // a locked temporary file beside the target.
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open((folder + "/photo.jpg~saving-ab12CD").c_str(), O_CREAT | O_WRONLY, 0600);
    flock(fd, LOCK_EX);
    const std::string half(4096, 'x');
    if (write(fd, half.data(), half.size()) < 0) _exit(1);
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  // It was killed a while ago.
  const struct timeval minutesAgo[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
  ASSERT_EQ(utimes((folder + "/photo.jpg~saving-ab12CD").c_str(), minutesAgo), 0);
  // A save that has just begun, not yet locked by its writer, keeps its file.
  std::ofstream(folder + "/new.jpg~saving-Qq11ww") << "just made";
  // A save still being written by someone else keeps its file.
  const std::string live = folder + "/other.jpg~saving-ZZ99zz";
  const int liveFd = open(live.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(flock(liveFd, LOCK_EX), 0);
  std::ofstream(folder + "/keep.jpg~saving-notmine") << "not ours";
  // A downloaded file whose URL named it like a temporary file, long ago:
  // a saved file, never swept.
  const std::optional<std::string> downloaded = MakeSafeFileName("pic~saving-Ab12Cd");
  ASSERT_TRUE(downloaded);
  for (const std::string& name : {*downloaded, std::string("pic.saving-Ab12Cd")}) {
    std::ofstream(folder + "/" + name) << "a picture";
    ASSERT_EQ(utimes((folder + "/" + name).c_str(), minutesAgo), 0);
  }

  const std::vector<uint8_t> bytes = {1, 2, 3};
  // After this save only the killed save's old, unlocked file is gone. The fresh one, the locked
  // one, the oddly named one and the two downloaded pictures all remain.
  ASSERT_TRUE(WriteFileAtomically(folder + "/next.jpg", bytes.data(), bytes.size()));

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"keep.jpg~saving-notmine", "new.jpg~saving-Qq11ww",
                                             "next.jpg", "other.jpg~saving-ZZ99zz",
                                             "pic.saving-Ab12Cd", "pic_saving-Ab12Cd"}));
  EXPECT_EQ(fs::file_size(folder + "/next.jpg"), 3u);

  // At the next start, before the media folders are read: what earlier
  // processes left goes whatever its age, in the folders below too (a save
  // killed a moment ago among them); a save someone still writes stays.
  const std::string below = folder + "/private/peer/image";
  fs::create_directories(below);
  const pid_t killed = fork();
  if (killed == 0) {
    const int fd = open((below + "/young.jpg~saving-Yy22xx").c_str(), O_CREAT | O_WRONLY, 0600);
    flock(fd, LOCK_EX);
    raise(SIGKILL);
  }
  waitpid(killed, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  // A start sweep with true removes unlocked leftovers of any age, in subfolders too, so the fresh
  // new.jpg file and the young killed save go. The file still locked through liveFd stays.
  SweepSavesLeftByEarlierProcesses(folder + "/", true);
  names.clear();
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"keep.jpg~saving-notmine", "next.jpg",
                                             "other.jpg~saving-ZZ99zz", "pic.saving-Ab12Cd",
                                             "pic_saving-Ab12Cd"}));
  close(liveFd);

  // While saves run, of this process or of another one, start sweeps of
  // their folder, however spelled, come again and again: none takes a save.
  const std::string cache = folder + "/Cache";
  fs::create_directories(cache);
  struct Case {
    const char* what;
    std::string swept;
    bool otherProcess;
  };
  const Case cases[] = {
      {"'//' inside, '/' at the end", folder + "//Cache/", false},
      {"'.' inside", folder + "/./Cache", false},
      {"another process", cache, true},
  };
  // The 5000 saves per case give the sweeps many chances to meet a temporary file in flight.
  const int saves = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int failed = 0;
    if (c.otherProcess) {
      // The child runs saves to theirs.jpg in a loop, and its exit status is read as its number of
      // failed saves.
      const KovoTest::SpawnArguments spawn(
          {KOVO_SAVE_LOOP_CHILD, cache + "/theirs.jpg", std::to_string(saves)}, {});
      pid_t saver = 0;
      ASSERT_EQ(posix_spawn(&saver, spawn.program(), nullptr, nullptr, spawn.argv(), spawn.envp()),
                0);
      while (waitpid(saver, &status, WNOHANG) == 0) SweepSavesLeftByEarlierProcesses(c.swept, true);
      ASSERT_TRUE(WIFEXITED(status));
      failed = WEXITSTATUS(status);
    } else {
      std::atomic<bool> saving{true};
      std::thread saver([&] {
        for (int i = 0; i < saves; ++i) {
          // Only the saver thread writes failed; the main thread reads it after join.
          failed += WriteFileAtomically(cache + "/mine.jpg", bytes.data(), bytes.size()) ? 0 : 1;
        }
        saving = false;
      });
      while (saving) SweepSavesLeftByEarlierProcesses(c.swept, true);
      saver.join();
    }
    EXPECT_EQ(failed, 0);
  }
  names.clear();
  for (const auto& entry : fs::directory_iterator(cache)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // Only the two targets remain: no sweep removed a save's file, and no save left a temporary
  // file.
  EXPECT_EQ(names, (std::vector<std::string>{"mine.jpg", "theirs.jpg"}));
  fs::remove_all(folder);
}

// A thread may have a table of files of its own, numbered apart from the
// process's: its save stores its own bytes, and the file the process holds
// under the number of the save's file is left alone.
TEST(AtomicFileTest, ASaveFromAThreadWithFilesOfItsOwnStoresItsOwnBytes) {
  std::string pattern = KovoTest::FastTempBase() + "/kovo-atomic-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string folder = pattern;
  std::ofstream(folder + "/other.jpg") << "other";
  // O_CLOEXEC keeps this descriptor out of any program started meanwhile.
  const int other = open((folder + "/other.jpg").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_NE(other, -1);
  const std::string bytes = "new picture";
  bool ownTable = false;
  bool saved = false;
  std::thread([&] {
    // The lowest free number of the thread's own table is then `other`'s,
    // which the save's file takes.
    ownTable = unshare(CLONE_FILES) == 0 && close(other) == 0;
    if (ownTable) {
      saved = WriteFileAtomically(folder + "/photo.jpg",
                                  reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
  }).join();
  close(other);
  ASSERT_TRUE(ownTable);
  EXPECT_TRUE(saved);
  std::ifstream saves(folder + "/photo.jpg", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saves), {}), bytes);
  // The saved file is readable and writable by its owner only.
  EXPECT_EQ(fs::status(folder + "/photo.jpg").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream kept(folder + "/other.jpg", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "other");
  // A link count of 1 shows no extra name was linked to other.jpg.
  EXPECT_EQ(fs::hard_link_count(folder + "/other.jpg"), 1u);
  fs::remove_all(folder);
}

// A program started while a save is under way (by the app, or by a library
// that passes on what the process has open) must not hold the save's
// temporary file: its lock would keep the file of a save killed midway
// from the next start's sweep for as long as that program lives.
TEST(AtomicFileTest, AProgramStartedDuringASaveDoesNotHoldItsTemporaryFile) {
  std::string pattern = KovoTest::FastTempBase() + "/kovo-atomic-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string folder = pattern;
  const std::vector<uint8_t> bytes(64 * 1024, 7);
  std::atomic<bool> saving{true};
  // The saver writes the same target back to back, so a temporary file is open most of the time.
  std::thread saver([&] {
    while (saving) WriteFileAtomically(folder + "/video.mp4", bytes.data(), bytes.size());
  });
  struct Stop {
    std::atomic<bool>& saving;
    std::thread& saver;
    const std::string& folder;
    // The destructor stops and joins the saver and removes the folder even when an ASSERT leaves
    // the test early.
    ~Stop() {
      saving = false;
      saver.join();
      fs::remove_all(folder);
    }
  } stop{saving, saver, folder};
  // Each program lists the files it was started with; most start while a
  // temporary file is open.
  std::string held;
  for (int i = 0; i < 200 && held.empty(); ++i) {
    int out[2];
    // The pipe is O_CLOEXEC, so only the copy dup2'd onto standard output reaches ls.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // ls -l of /proc/self/fd in the child shows the target path of each descriptor it started
    // with.
    const KovoTest::SpawnArguments spawn({"/bin/ls", "-l", "/proc/self/fd/"}, {});
    pid_t pid = 0;
    const int error = posix_spawn(&pid, spawn.program(), &actions, nullptr, spawn.argv(), spawn.envp());
    posix_spawn_file_actions_destroy(&actions);
    // The write end is closed here, so read sees end of file once ls exits.
    close(out[1]);
    std::string listed;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) listed.append(buffer, n);
    close(out[0]);
    // The spawn error is checked only after both pipe ends are closed.
    ASSERT_EQ(error, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << listed;
    // By the time the program lists it, the file may have its final name.
    if (listed.find(folder + "/video.mp4") != std::string::npos) held = listed;
  }
  EXPECT_EQ(held, "");
}

TEST(FileTransferNamesTest, KeysFromUrlsAreSafeFileNames) {
  struct Case {
    std::string url;
    std::optional<std::string> key;
  };
  // Slashes, encoded slashes, '%', a non-ASCII byte and a space each become '_', and the query is
  // dropped. ".", "..", an empty path, a bare host, a URL without a scheme and a 300-character
  // name give no key.
  const Case cases[] = {
      {"http://h/dir%2Fpic.jpg?v=2", "dir_pic.jpg"},
      {"http://h/a/b.jpg", "a_b.jpg"},
      {"http://h:8080/a/../b.jpg?x=/../y", "a_.._b.jpg"},
      {"https://h/%2e%2e", "_2e_2e"},
      {"http://h/..", std::nullopt},
      {"http://h/.", std::nullopt},
      {"http://h/", std::nullopt},
      {"http://h/?x=1", std::nullopt},
      {"http://h", std::nullopt},
      {"h/a.jpg", std::nullopt},
      {"http://h/" + std::string(300, 'a'), std::nullopt},
      {std::string("http://h/a\xff b.jpg"), "a__b.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ParseKeyFromUrl(c.url), c.key);
  }
}

TEST(FileTransferNamesTest, DownloadUrlsSplitIntoHostPortAndPath) {
  struct Case {
    std::string url;
    bool valid;
    std::string host;
    uint16_t port;
    std::string path;
  };
  // The scheme is matched in either case, with default ports 80 and 443 and "/" for an empty path.
  // Port 0, ports above 65535, a port followed by other characters, an empty or 128-character
  // host, other schemes and a space in the path are all refused.
  const Case cases[] = {
      {"http://h:8080/a/b.jpg?x=1", true, "h", 8080, "/a/b.jpg?x=1"},
      {"https://h/a.jpg", true, "h", 443, "/a.jpg"},
      {"HTTPS://h:8443/a.jpg", true, "h", 8443, "/a.jpg"},
      {"HTTP://h/a.jpg", true, "h", 80, "/a.jpg"},
      {"http://h:8080", true, "h", 8080, "/"},
      {"http://h", true, "h", 80, "/"},
      {"http://h:0/a", false, "", 0, ""},
      {"http://h:70000/a", false, "", 0, ""},
      {"http://h:80x/a", false, "", 0, ""},
      {"http:///a", false, "", 0, ""},
      {"http://" + std::string(128, 'h') + "/a", false, "", 0, ""},
      {"ftp://h/a", false, "", 0, ""},
      {"http://h/a b", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::optional<DownloadTarget> target = ParseDownloadUrl(c.url);
    ASSERT_EQ(target.has_value(), c.valid);
    if (!target) continue;
    EXPECT_EQ(target->host, c.host);
    EXPECT_EQ(target->port, c.port);
    EXPECT_EQ(target->path, c.path);
    // secure follows the scheme alone, in either case, even when an explicit port is given.
    EXPECT_EQ(target->secure, c.url.substr(0, 6) == "https:" || c.url.substr(0, 6) == "HTTPS:");
  }
}

}  // namespace
}  // namespace KovoCloud
