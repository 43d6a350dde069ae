// The upload and download commands: the token and address queries answered
// by hand through the recording transport, the HTTP transfers against the
// loopback HTTP server, and the per-user media cache in a temporary home.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/client/ArgumentRecords.h"
#include "core/client/CDownFileCommand.h"
#include "core/client/CSendFileCommand.h"
#include "core/client/MediaCache.h"
#include "core/transport/CoreUtil.h"
#include "core/transport/TransportState.h"
#include "tests/client/ClientFixture.h"
#include "tests/support/HttpTestServer.h"

namespace KovoCloud {
namespace {

namespace fs = std::filesystem;
using KovoTest::HttpTestServer;
using testing::BodyBuilder;
using testing::FakeTransport;
using testing::RecordingListeners;
using testing::SentRequest;
using testing::TempHome;

// What one file command tells its listener, and on which threads.
class RecordingImageListener : public ImageListener {
 public:
  // Called from transfer threads, so each record is taken under the mutex, along with the calling
  // thread's id.
  void OnProgress(int32_t percent) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.push_back(percent);
    threads_.push_back(std::this_thread::get_id());
  }
  void OnComplete(int32_t status, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A null text is stored as "<null>", because a std::string cannot be built from null.
    // notify_all wakes WaitForCompletion.
    completions_.emplace_back(status, text != nullptr ? text : "<null>");
    threads_.push_back(std::this_thread::get_id());
    changed_.notify_all();
  }
  // Waits up to 20 s for the first completion, and returns false if none came.
  bool WaitForCompletion() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [this] { return !completions_.empty(); });
  }
  // Returns a copy taken under the lock, so callers never read while a transfer thread writes.
  std::vector<std::pair<int32_t, std::string>> completions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return completions_;
  }
  std::vector<int32_t> progress() {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
  }
  // True when no progress or completion call ran on the given thread. Tests pass their own thread
  // to show the callbacks came from elsewhere.
  bool NeverOn(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(threads_.begin(), threads_.end(), thread) == threads_.end();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> progress_;
  std::vector<std::pair<int32_t, std::string>> completions_;
  std::vector<std::thread::id> threads_;
};

// A missing file gives an empty string, since the stream simply fails.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own user name (filer1, filer2, …), which also names the user's cache
    // folder.
    static int serial = 0;
    me_ = "filer" + std::to_string(++serial);
    KCloudClient::SetWorkerEnabledForTesting(false);
    SetClientTransportForTesting(&transport_);
    client_ = std::make_unique<KCloudClient>();
    ASSERT_TRUE(client_->Init("appkey", "app", "device1", home_.caches().c_str(),
                              home_.documents().c_str()));
    client_->Connect("token-1", &heard_);
    // Answers the connect by hand: the body is the user id, and status 0 with time text "0" ends
    // it successfully.
    transport_.connectCallback->OnData(reinterpret_cast<const unsigned char*>(me_.data()),
                                       me_.size());
    transport_.connectCallback->Error(0, "0");
    CProtoMessage accounts = bodies_.New("PullMpOutput");
    // An empty account list answers the pull that follows the connect.
    FakeTransport::Answer(transport_.Take("pullMp"), 0, "1700000000", BodyBuilder::Bytes(accounts));
    ASSERT_TRUE(server_.Start());
    // Uploads go to the loopback HTTP server.
    SetUploadServer("127.0.0.1", server_.port());
  }
  // Stops the server, times out any request still waiting so its command ends, then destroys the
  // client before removing the transport seam.
  void TearDown() override {
    server_.Stop();
    transport_.TimeOutAll();
    client_.reset();
    SetClientTransportForTesting(nullptr);
    KCloudClient::SetWorkerEnabledForTesting(true);
  }

  // What the client's posting methods do: make, attach, load, send.
  void PostUpload(const std::string& targetId, int32_t category, int32_t mediaType,
                  const std::string& data, ImageListener* listener) {
    // Heap-made and never deleted here: the command ends itself through its listener path.
    auto* command = new CSendFileCommand;
    command->SetSocket(client_.get());
    command->SetArgs(new CSendFileArgs(client_->GetLocalPath(), targetId.c_str(), category,
                                       mediaType, data.data(), static_cast<int64_t>(data.size()),
                                       listener));
    // Starts with the token query "qnTkn".
    command->Encode();
  }
  // Loaded only: the test may change the cache before calling Encode.
  CDownFileCommand* LoadDownload(const std::string& targetId, const std::string& url,
                                 ImageListener* listener) {
    auto* command = new CDownFileCommand;
    command->SetSocket(client_.get());
    command->SetArgs(new CDownFileArgs(client_->GetLocalPath(), targetId.c_str(), 1, 1,
                                       url.c_str(), listener));
    return command;
  }

  // Waits (bounded) until the upload thread has asked for the address.
  bool WaitForQuery(const std::string& method) {
    // Polls every 10 ms, at most 2000 times (about 20 s), because the address query is sent from
    // the upload thread.
    for (int i = 0; i < 2000 && !transport_.Has(method); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return transport_.Has(method);
  }

  std::string MediaFolder(const std::string& category, const std::string& target,
                          const std::string& kind) {
    // The layout is <caches>/<user>/Cache/<category>/<target>/<kind>/, with a trailing slash so
    // that a file name can be appended.
    return home_.caches() + "/" + me_ + "/Cache/" + category + "/" + target + "/" + kind + "/";
  }

  std::string me_;
  TempHome home_;
  FakeTransport transport_;
  RecordingListeners heard_;
  BodyBuilder bodies_;
  std::unique_ptr<KCloudClient> client_;
  HttpTestServer server_;
  RecordingImageListener listener_;
};

// --- Upload ------------------------------------------------------------------

TEST_F(FileCommandTest, UploadAsksForATokenUploadsAndReportsTheAddress) {
  PostUpload("t1", 1, 1, "0123456789", &listener_);

  SentRequest token = transport_.Take("qnTkn");
  // The token query has no target and QoS 0. Its body is read with the download-address schema:
  // type 1 and no key.
  EXPECT_EQ(token.targetId, "");
  EXPECT_EQ(token.qos, 0);
  CProtoMessage tokenBody = bodies_.Parse("GetQNdownloadUrlInput", token.body);
  EXPECT_EQ(tokenBody.GetInt("type"), 1);
  EXPECT_EQ(tokenBody.Count("key"), 0);
  CProtoMessage tokenAnswer = bodies_.New("GetQNupTokenOutput");
  tokenAnswer.SetInt("deadline", 1);
  tokenAnswer.SetText("token", "up-token");
  FakeTransport::Answer(token, 0, "1700000000", BodyBuilder::Bytes(tokenAnswer));

  // The address query only follows a finished HTTP upload.
  ASSERT_TRUE(WaitForQuery("qnUrl"));
  SentRequest address = transport_.Take("qnUrl");
  CProtoMessage addressBody = bodies_.Parse("GetQNdownloadUrlInput", address.body);
  EXPECT_EQ(addressBody.GetInt("type"), 1);
  const std::string key = addressBody.GetText("key");
  // The key starts with the media type's name, here image_jpeg, followed by "__KV-".
  EXPECT_EQ(key.rfind("image_jpeg__KV-", 0), 0u) << key;

  // The upload carried the token, the key as the file name and the bytes.
  ASSERT_EQ(server_.Requests().size(), 1u);
  const std::string upload = server_.Requests()[0];
  // A multipart body: the token as one field and the key as the file name, with the type and the
  // raw bytes.
  EXPECT_NE(upload.find("name=\"token\"\r\n\r\nup-token\r\n"), std::string::npos);
  EXPECT_NE(upload.find("filename=\"" + key + "\"\r\nContent-Type: image_jpeg\r\n\r\n0123456789\r\n"),
            std::string::npos);

  // The answer body is built with this schema, and its startTime text is what comes back as the
  // completion text.
  CProtoMessage addressAnswer = bodies_.New("AddUnpushPeriodInput");
  addressAnswer.SetText("startTime", "http://cdn.example/x.jpg");
  FakeTransport::Answer(address, 0, "1700000000", BodyBuilder::Bytes(addressAnswer));

  // FakeTransport::Answer completes the command synchronously, so no wait is needed here.
  ASSERT_EQ(listener_.completions().size(), 1u);
  EXPECT_EQ(listener_.completions()[0], std::make_pair(0, std::string("http://cdn.example/x.jpg")));
  // The uploaded bytes are also kept in the cache under the key.
  EXPECT_EQ(ReadFile(MediaFolder("private", "t1", "image") + key), "0123456789");
  std::vector<int32_t> progress = listener_.progress();
  ASSERT_FALSE(progress.empty());
  // Progress starts at 1 and ends at 100.
  EXPECT_EQ(progress.front(), 1);
  EXPECT_EQ(progress.back(), 100);

  // The address of that key, fetched for the same conversation, is the
  // cached copy: no request goes out.
  RecordingImageListener again;
  // The query part is dropped when the file name is taken from the URL. The name is the key
  // already cached for t1, so the download completes with the cached path.
  LoadDownload("t1", "http://cdn.example/" + key + "?e=1", &again)->Encode();
  ASSERT_TRUE(again.WaitForCompletion());
  EXPECT_EQ(again.completions()[0], std::make_pair(0, MediaFolder("private", "t1", "image") + key));
  EXPECT_EQ(server_.Requests().size(), 1u);
}

// A status of 0 alone is not success: the answer must yield an address, or the upload ends with
// 32001.
TEST_F(FileCommandTest, AnAddressAnswerWithoutAnAddressIsAFailure) {
  // Answers with status 0 that name no address: empty, and bytes that do
  // not decode. Neither may report the upload as done.
  const std::vector<std::string> answers = {std::string(), std::string("\xff\xff\xff", 3)};
  for (const std::string& answer : answers) {
    RecordingImageListener listener;
    PostUpload("t1", 1, 1, "0123456789", &listener);
    SentRequest token = transport_.Take("qnTkn");
    CProtoMessage tokenAnswer = bodies_.New("GetQNupTokenOutput");
    tokenAnswer.SetText("token", "up-token");
    FakeTransport::Answer(token, 0, "1700000000", BodyBuilder::Bytes(tokenAnswer));
    ASSERT_TRUE(WaitForQuery("qnUrl"));
    SentRequest address = transport_.Take("qnUrl");
    FakeTransport::Answer(address, 0, "1700000000", answer);
    ASSERT_EQ(listener.completions().size(), 1u);
    EXPECT_EQ(listener.completions()[0].first, 32001);
  }
}

TEST_F(FileCommandTest, AFailedTokenQueryEndsWithTheCachePath) {
  struct Case {
    int32_t mediaType;
    int32_t category;
    std::string folder;  // category and kind folders
    std::string typeName;
  };
  // The category picks the category folder. The media type picks both the kind folder and the type
  // name, but from tables numbered differently: 2 gives the video folder with audio_amr, and 3
  // gives the audio folder with video_3gpp. Category 5 gives reception, and 9 in both falls back
  // to private, image and text_plain.
  const Case cases[] = {
      {1, 1, "private/t1/image/", "image_jpeg"},
      {2, 2, "discussion/t1/video/", "audio_amr"},  // the two tables number apart
      {3, 3, "group/t1/audio/", "video_3gpp"},
      {4, 5, "reception/t1/file/", "text_plain"},
      {9, 9, "private/t1/image/", "text_plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mediaType);
    RecordingImageListener listener;
    PostUpload("t1", c.category, c.mediaType, "abc", &listener);
    // The failure status and text come from the token answer.
    FakeTransport::Answer(transport_.Take("qnTkn"), 30003, "response timeout");
    ASSERT_EQ(listener.completions().size(), 1u);
    // Even on failure, the text is the cache path the file would have had.
    const auto [status, path] = listener.completions()[0];
    EXPECT_EQ(status, 30003);
    const std::string folder = home_.caches() + "/" + me_ + "/Cache/" + c.folder;
    EXPECT_EQ(path.rfind(folder + c.typeName + "__KV-", 0), 0u) << path;
    // The folder is made, yet no file is written into it.
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(FileCommandTest, AFailedUploadEndsWithoutTheAddressQuery) {
  struct Case {
    const char* name;
    bool serverUp;
    int32_t status;
  };
  const Case cases[] = {{"refused by the upload server", true, 401},
                        {"upload server unreachable", false, 30002}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingImageListener listener;
    HttpTestServer::Reply reply;
    // A raw reply whose status line gives 401; the command reports that number.
    reply.raw = "HTTP/1.1 401 Unauthorized\r\n\r\n";
    server_.SetReply(reply);
    // With the server stopped before the post, the upload cannot connect and ends with 30002.
    if (!c.serverUp) server_.Stop();
    PostUpload("t1", 1, 1, "abc", &listener);
    CProtoMessage tokenAnswer = bodies_.New("GetQNupTokenOutput");
    tokenAnswer.SetText("token", "up-token");
    FakeTransport::Answer(transport_.Take("qnTkn"), 0, "1700000000", BodyBuilder::Bytes(tokenAnswer));
    // The upload runs on its own thread, so the test waits instead of reading at once.
    ASSERT_TRUE(listener.WaitForCompletion());
    const auto [status, path] = listener.completions()[0];
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(path.rfind(MediaFolder("private", "t1", "image"), 0), 0u) << path;
    EXPECT_TRUE(listener.NeverOn(std::this_thread::get_id()));
    // A failed upload ends the command without asking for an address.
    EXPECT_FALSE(transport_.Has("qnUrl"));
    EXPECT_TRUE(fs::is_empty(MediaFolder("private", "t1", "image")));
  }
}

// --- Download ------------------------------------------------------------------

TEST_F(FileCommandTest, DownloadStoresTheFileAndReportsItsPath) {
  HttpTestServer::Reply reply;
  reply.body = std::string(5000, 'z');
  server_.SetReply(reply);
  // The name is percent-decoded, giving "a/b.jpg", and the slash is stored as '_', giving a_b.jpg.
  LoadDownload("t1", server_.Url("/media/a%2Fb.jpg?e=1"), &listener_)->Encode();

  ASSERT_TRUE(listener_.WaitForCompletion());
  const std::string path = MediaFolder("private", "t1", "image") + "a_b.jpg";
  EXPECT_EQ(listener_.completions()[0], std::make_pair(0, path));
  EXPECT_EQ(ReadFile(path), std::string(5000, 'z'));
  EXPECT_EQ(listener_.progress().back(), 100);
  EXPECT_TRUE(listener_.NeverOn(std::this_thread::get_id()));
  // Only the file itself: no temporary left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(MediaFolder("private", "t1", "image")),
                          fs::directory_iterator()),
            1);
}

TEST_F(FileCommandTest, ACachedFileIsReportedWithoutARequest) {
  const std::string folder = MediaFolder("private", "t1", "image");
  fs::create_directories(folder);
  // The file is already in the cache, so the download reports it without any request.
  std::ofstream(folder + "cached.jpg") << "kept";
  LoadDownload("t1", server_.Url("/cached.jpg"), &listener_)->Encode();

  ASSERT_TRUE(listener_.WaitForCompletion());
  EXPECT_EQ(listener_.completions()[0], std::make_pair(0, folder + "cached.jpg"));
  // No progress is reported for a cache hit.
  EXPECT_TRUE(listener_.progress().empty());
  EXPECT_TRUE(listener_.NeverOn(std::this_thread::get_id()));
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(ReadFile(folder + "cached.jpg"), "kept");
}

TEST_F(FileCommandTest, AFailedDownloadLeavesNoFile) {
  HttpTestServer::Reply reply;
  reply.statusLine = "HTTP/1.1 404 Not Found";
  reply.headers = {"Accept-Ranges: bytes"};
  reply.body = "<html>missing</html>";
  server_.SetReply(reply);
  LoadDownload("t1", server_.Url("/gone.jpg"), &listener_)->Encode();

  ASSERT_TRUE(listener_.WaitForCompletion());
  // The HTTP status becomes the completion status.
  EXPECT_EQ(listener_.completions()[0].first, 404);
  // The error page is not kept under the file's name.
  EXPECT_FALSE(fs::exists(MediaFolder("private", "t1", "image") + "gone.jpg"));
}

TEST_F(FileCommandTest, ADownloadThatCannotBeStoredFails) {
  HttpTestServer::Reply reply;
  reply.body = "image bytes";
  server_.SetReply(reply);
  // The command makes its folder when it is loaded; a plain file put in the
  // folder's place afterwards makes every write there fail.
  CDownFileCommand* command = LoadDownload("t1", server_.Url("/photo.jpg"), &listener_);
  const std::string folder = MediaFolder("private", "t1", "image");
  fs::remove_all(folder);
  // substr drops the trailing slash, so the plain file takes the folder's exact path.
  std::ofstream(folder.substr(0, folder.size() - 1)) << "in the way";
  command->Encode();

  ASSERT_TRUE(listener_.WaitForCompletion());
  EXPECT_EQ(listener_.completions()[0],
            std::make_pair(30002, std::string("media cache file not saved")));
  // The request is still made once: the write fails only when the bytes are stored.
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(FileCommandTest, NamesFromOutsideStayInsideTheUsersCache) {
  struct Case {
    std::string targetId;
    std::string path;  // of the URL
    int32_t status;
    std::string file;  // under the image folder of the target, when stored
  };
  // Slashes decoded from the URL become '_' and a stored '%' becomes '_', so names keep no
  // separators. An empty name or ".." is refused with 30002, and so are the target ids "..", "a/b"
  // and the empty id.
  const Case cases[] = {
      {"t1", "/x/..%2F..%2Fescape.jpg", 0, ".._.._escape.jpg"},
      {"t1", "/x/%2e%2e", 0, "_2e_2e"},
      {"t1", "/x/..", 30002, ""},
      {"t1", "/x/", 30002, ""},
      {"..", "/x/a.jpg", 30002, ""},
      {"a/b", "/x/a.jpg", 30002, ""},
      {"", "/x/a.jpg", 30002, ""},
  };
  HttpTestServer::Reply reply;
  reply.body = "bytes";
  server_.SetReply(reply);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.targetId + " " + c.path);
    RecordingImageListener listener;
    LoadDownload(c.targetId, server_.Url(c.path), &listener)->Encode();
    ASSERT_TRUE(listener.WaitForCompletion());
    EXPECT_EQ(listener.completions()[0].first, c.status);
    if (c.status == 0) {
      const std::string stored = MediaFolder("private", c.targetId, "image") + c.file;
      EXPECT_EQ(listener.completions()[0].second, stored);
      EXPECT_EQ(ReadFile(stored), "bytes");
    }
  }
  // Nothing was written anywhere but the user's cache folders.
  for (const auto& entry : fs::recursive_directory_iterator(home_.root())) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    if (path.find("/Documents/") != std::string::npos) continue;
    EXPECT_EQ(path.rfind(home_.caches() + "/" + me_ + "/Cache/private/t1/image/", 0), 0u) << path;
  }
}

TEST(MediaCacheTest, FileNamesFromUrls) {
  struct Case {
    std::string url;
    std::string name;
  };
  // The name is the last path segment, percent-decoded, with the query dropped even when the query
  // holds a '/'. A text with no '/' comes back undecoded, and a trailing '/' gives an empty name.
  const Case cases[] = {
      {"http://h/x/a%2Fb.jpg?e=1", "a/b.jpg"},
      {"plain.jpg", "plain.jpg"},
      {"a%2Fb", "a%2Fb"},
      {"http://h/x/", ""},
      {"http://h/p.jpg?x=/y", "p.jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileNameFromUrl(c.url), c.name) << c.url;
}

}  // namespace
}  // namespace KovoCloud
