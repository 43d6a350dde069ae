// Sending through the facade and the real core against the loopback
// servers: what each send returns, what reaches the server, what the store
// keeps and which callback answers; the image send from picture to
// uploaded bytes to the sent message; the media download.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "KovoIMLib/KVMessage/KVHasReadNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVImageMessage.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "KovoIMLib/KVMessage/KVVoiceMessage.h"
#include "KovoIMLib/KVUploadImageStatusListener.h"
#include "KovoIMLib/Utilities/KVUtilities.h"
#include "core/store/CMessageDatabase.h"
#include "tests/imlib/OperationsFixture.h"

namespace imlib_test {
namespace {

namespace fs = std::filesystem;
using Packet = KovoTest::KmtpTestServer::Packet;

std::shared_ptr<KVTextMessage> Text(const std::string& text) {
  return KVTextMessage::messageWithContent(text);
}

// A picture with some detail, so that its JPEG forms differ by quality.
kovo::Image Picture(int width, int height) {
  kovo::Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = image.pixel(x, y);
      p[0] = static_cast<uint8_t>(x * 7 + y);
      p[1] = static_cast<uint8_t>(y * 3);
      p[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
      p[3] = 255;
    }
  }
  return image;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The file part of a multipart upload request.
std::string UploadedBytes(const std::string& request) {
  const std::string marker = "Content-Type: image_jpeg\r\n\r\n";
  const size_t start = request.find(marker);
  if (start == std::string::npos) return {};
  const size_t from = start + marker.size();
  const size_t end = request.rfind("\r\n--");
  return end > from ? request.substr(from, end - from) : std::string();
}

class SendTest : public OperationsTest {
 protected:
  // The upload's token and address queries answered with success.
  void ScriptUpload(const std::string& address) {
    KovoCloud::CProtoMessage token = bodies_.New("GetQNupTokenOutput");
    token.SetInt("deadline", 1);
    token.SetText("token", "up-token");
    AnswerQuery("qnTkn", 0, KovoCloud::testing::BodyBuilder::Bytes(token));
    KovoCloud::CProtoMessage url = bodies_.New("AddUnpushPeriodInput");
    url.SetText("startTime", address);
    AnswerQuery("qnUrl", 0, KovoCloud::testing::BodyBuilder::Bytes(url));
  }
  // Signs `user` in with the token "token-<user>", which the core then
  // keeps as that user's stored login.
  void SignIn(KVIMClient& client, const std::string& user) {
    server_.SetConnAck(0, user);
    Connect(client, "token-" + user);
  }
  Packet OnePublish(const std::string& targetId) {
    std::vector<Packet> found;
    for (auto& p : Publishes()) {
      if (p.targetId == targetId) found.push_back(p);
    }
    EXPECT_EQ(found.size(), 1u) << targetId;
    return found.empty() ? Packet() : found[0];
  }
};

TEST_F(SendTest, EachSendFormReachesTheServerAndTheStoreAsItsContentAsks) {
  KVIMClient& client = Connected();
  struct Case {
    const char* name;
    std::function<std::shared_ptr<KVMessage>(const std::string&, Heard<Outcome>&)> send;
    std::string topic;
    int qos;
    uint16_t serverStatus;
    bool stored;
    std::string objectName;
    std::string pushText, appData;
    int32_t storedStatus;  // after the answer
  };
  const Case cases[] = {
      {"text with push content and data",
       [&](const std::string& t, Heard<Outcome>& h) {
         return client.sendMessage(1, t, Text("hi"), "push", "data", SendSuccess(h), SendError(h));
       },
       "ppMsgP", 1, 0, true, "KV:TxtMsg", "push", "data", 30},
      {"text with push content only",
       [&](const std::string& t, Heard<Outcome>& h) {
         return client.sendMessage(1, t, Text("hi"), "push", SendSuccess(h), SendError(h));
       },
       "ppMsgP", 1, 0, true, "KV:TxtMsg", "push", "", 30},
      {"status message, content not stored",
       [&](const std::string& t, Heard<Outcome>& h) {
         return client.sendStatusMessage(
             1, t, KVHasReadNotificationMessage::notificationWithLastMessageSendTime(1234),
             SendSuccess(h), SendError(h));
       },
       "ppMsgS", 0, 0, false, "KV:ReadNtf", "", "", 0},
      {"full form, transfer type passed on",
       [&](const std::string& t, Heard<Outcome>& h) {
         return client.sendMessage(3, t, Text("hi"), std::nullopt, std::nullopt, 2, SendSuccess(h),
                                   SendError(h));
       },
       "pgMsgN", 1, 0, true, "KV:TxtMsg", "", "", 30},
      {"refused by the server",
       [&](const std::string& t, Heard<Outcome>& h) {
         return client.sendMessage(2, t, Text("hi"), "push", "data", SendSuccess(h), SendError(h));
       },
       "pdMsgP", 1, 77, true, "KV:TxtMsg", "push", "data", 20},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = "peer" + std::to_string(++serial);
    AnswerPublish(c.topic, c.serverStatus);
    Heard<Outcome> heard;
    std::shared_ptr<KVMessage> message = c.send(target, heard);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->messageDirection, 1u);
    EXPECT_EQ(message->sentStatus, 10u);
    EXPECT_EQ(message->senderUserId, me_);
    EXPECT_EQ(message->objectName, c.objectName);
    EXPECT_EQ(message->targetId, target);
    if (c.stored) {
      EXPECT_GT(message->messageId, 0);
    } else {
      EXPECT_EQ(message->messageId, 0);
    }

    const std::vector<Outcome> outcomes = Wait(heard);
    ASSERT_EQ(Settled(heard).size(), 1u);
    EXPECT_EQ(outcomes[0], c.serverStatus == 0 ? Ok(message->messageId)
                                               : Failed(c.serverStatus, message->messageId));
    EXPECT_FALSE(outcomes[0].onMain);

    Packet publish = OnePublish(target);
    EXPECT_EQ(publish.topic, c.topic);
    EXPECT_EQ(publish.qos, c.qos);
    KovoCloud::CProtoMessage body = Decode(publish, "UpStreamMessage");
    EXPECT_EQ(body.GetText("classname"), c.objectName);
    EXPECT_EQ(body.GetText("pushText"), c.pushText);
    EXPECT_EQ(body.GetText("appData"), c.appData);
    std::optional<std::vector<uint8_t>> encoded = message->content->encode();
    EXPECT_EQ(body.GetText("content"),
              encoded ? std::string(encoded->begin(), encoded->end()) : std::string());

    const std::vector<StoredRow> rows = Stored(target, static_cast<int32_t>(message->conversationType));
    if (c.stored) {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].id, message->messageId);
      EXPECT_EQ(rows[0].sentStatus, c.storedStatus);
      EXPECT_EQ(rows[0].content, body.GetText("content"));
      EXPECT_EQ(rows[0].senderUserId, me_);
    } else {
      EXPECT_TRUE(rows.empty());
    }
  }
  EXPECT_TRUE(LogHas("IMLib save  fail msgId: 0"));
  // Contents stay out of the library's log lines.
  EXPECT_FALSE(LogHas("szPayload > {"));
}

TEST_F(SendTest, SendsReachTheServerInTheOrderTheyWereMade) {
  KVIMClient& client = Connected();
  Heard<Outcome> heard;
  std::vector<int64_t> ids;
  for (int i = 0; i < 40; ++i) {
    ids.push_back(client.sendMessage(1, "peer", Text("n" + std::to_string(i)), std::nullopt,
                                     SendSuccess(heard), SendError(heard))
                      ->messageId);
  }
  ASSERT_EQ(Wait(heard, 40).size(), 40u);
  const std::vector<Packet> publishes = Publishes("ppMsgP");
  ASSERT_EQ(publishes.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    const kovo::Json content = JsonOf(Decode(publishes[i], "UpStreamMessage").GetText("content"));
    EXPECT_EQ(content.value("content", std::string()), "n" + std::to_string(i));
  }
  std::vector<int64_t> answered;
  for (const Outcome& o : heard.values()) answered.push_back(o.value);
  std::sort(answered.begin(), answered.end());
  EXPECT_EQ(answered, ids);
}

TEST_F(SendTest, MisuseAndUnsendableContentsSendNothing) {
  KVIMClient& client = Connected();
  Heard<Outcome> heard;
  EXPECT_EQ(client.sendMessage(1, "", Text("x"), std::nullopt, SendSuccess(heard), SendError(heard)),
            nullptr);
  EXPECT_EQ(client.sendMessage(1, "peer", nullptr, std::nullopt, SendSuccess(heard), SendError(heard)),
            nullptr);
  EXPECT_EQ(client.sendImageMessage(1, "", KVImageMessage::messageWithImage(Picture(8, 8)),
                                    std::nullopt, nullptr, SendSuccess(heard), SendError(heard)),
            nullptr);
  EXPECT_TRUE(Settled(heard).empty());

  // A voice whose audio does not convert would go out as an empty voice
  // message: refused once, nothing stored or sent.
  auto silentVoice = KVVoiceMessage::messageWithAudio(std::vector<uint8_t>(10, 0), 1);
  EXPECT_EQ(client.sendMessage(1, "peer", silentVoice, std::nullopt, SendSuccess(heard),
                               SendError(heard)),
            nullptr);
  EXPECT_EQ(Settled(heard), std::vector<Outcome>{Failed(kKVOperationFailed, 0)});
  EXPECT_TRUE(Stored("peer", 1).empty());

  // A voice with audio goes.
  heard.clear();
  auto voice = KVVoiceMessage::messageWithAudio(std::vector<uint8_t>(6400, 0), 1);
  std::shared_ptr<KVMessage> sent =
      client.sendMessage(1, "peer", voice, std::nullopt, SendSuccess(heard), SendError(heard));
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(Wait(heard), std::vector<Outcome>{Ok(sent->messageId)});
  ASSERT_EQ(Publishes().size(), 1u);
  const kovo::Json body = JsonOf(Decode(Publishes()[0], "UpStreamMessage").GetText("content"));
  EXPECT_FALSE(body.value("content", std::string()).empty());
  EXPECT_EQ(Stored("peer", 1).size(), 1u);
}

TEST_F(SendTest, ASendWithoutAConnectionIsRefusedByTheStoreAndStillQueued) {
  KVIMClient& client = StartClient();
  Heard<Outcome> heard;
  std::shared_ptr<KVMessage> message =
      client.sendMessage(1, "peer", Text("x"), std::nullopt, SendSuccess(heard), SendError(heard));
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->messageId, -1);  // no sender: the store refuses it
  EXPECT_EQ(message->senderUserId, std::nullopt);
  const std::vector<Outcome> outcomes = Wait(heard);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].success);
  EXPECT_NE(outcomes[0].code, 0);
  EXPECT_EQ(outcomes[0].value, -1);
  EXPECT_FALSE(outcomes[0].onMain);  // answered on the send queue
}

// --- Images ---------------------------------------------------------------------

TEST_F(SendTest, AnImageGoesFromPictureToUploadedBytesToTheSentMessage) {
  KVIMClient& client = Connected();
  ScriptUpload("http://cdn.example/photo.jpg");
  const kovo::Image picture = Picture(1500, 700);
  auto content = KVImageMessage::messageWithImage(picture);
  Heard<Outcome> heard;
  Heard<int32_t> progress;
  std::shared_ptr<KVMessage> message = client.sendImageMessage(
      1, "peer", content, "an image",
      [&](int32_t percent, int64_t) { progress.add(percent); }, SendSuccess(heard),
      SendError(heard));
  ASSERT_NE(message, nullptr);
  ASSERT_GT(message->messageId, 0);
  EXPECT_EQ(message->objectName, "KV:ImgMsg");

  // The full picture at quality 1 in the message's cache file, which the
  // stored content names. (The content object itself is the upload's until
  // the send is answered.)
  const std::string cachePath = KVUtilities::kovoImageCacheDirectory() + "/" + me_ +
                                "/KVImageCache/Image_" + std::to_string(message->messageId);
  EXPECT_EQ(ReadFile(cachePath), *picture.encodeJpeg(1.0));
  const std::vector<StoredRow> before = Stored("peer", 1);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(JsonOf(before[0].content).value("imageUri", std::string()), cachePath);

  ASSERT_EQ(Wait(heard), std::vector<Outcome>{Ok(message->messageId)});
  // The uploaded bytes: the picture scaled into 960 x 960 at quality 0.3.
  const std::vector<std::string> requests = http_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string uploaded = UploadedBytes(requests[0]);
  EXPECT_EQ(std::vector<uint8_t>(uploaded.begin(), uploaded.end()),
            *KVUtilities::compressedImageAndScalingSize(picture, {960, 960}, 0.3));
  std::optional<kovo::Image> sentImage =
      kovo::Image::decode(std::vector<uint8_t>(uploaded.begin(), uploaded.end()));
  ASSERT_TRUE(sentImage);
  EXPECT_EQ(sentImage->width(), 960);
  EXPECT_FALSE(progress.values().empty());
  EXPECT_EQ(progress.values().back(), 100);

  // The message went out with the uploaded address; afterwards the content
  // names the cache file again, and so does the store.
  const Packet publish = OnePublish("peer");
  KovoCloud::CProtoMessage body = Decode(publish, "UpStreamMessage");
  EXPECT_EQ(body.GetText("classname"), "KV:ImgMsg");
  EXPECT_EQ(body.GetText("pushText"), "an image");
  EXPECT_EQ(JsonOf(body.GetText("content")).value("imageUri", std::string()),
            "http://cdn.example/photo.jpg");
  EXPECT_EQ(content->imageUrl(), cachePath);
  const std::vector<StoredRow> after = Stored("peer", 1);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].sentStatus, 30);
}

TEST_F(SendTest, AFullImageIsUploadedAsItsCacheFile) {
  KVIMClient& client = Connected();
  ScriptUpload("http://cdn.example/full.jpg");
  const kovo::Image picture = Picture(300, 200);
  auto content = KVImageMessage::messageWithImage(picture);
  content->full = true;
  Heard<Outcome> heard;
  std::shared_ptr<KVMessage> message = client.sendImageMessage(
      1, "peer", content, std::nullopt, std::nullopt, nullptr, SendSuccess(heard), SendError(heard));
  ASSERT_EQ(Wait(heard), std::vector<Outcome>{Ok(message->messageId)});
  ASSERT_EQ(http_.Requests().size(), 1u);
  const std::string uploaded = UploadedBytes(http_.Requests()[0]);
  EXPECT_EQ(std::vector<uint8_t>(uploaded.begin(), uploaded.end()), *picture.encodeJpeg(1.0));
}

// Nobody listening for the outcome is no reason to leave an uploaded image
// unsent at "sending".
TEST_F(SendTest, AnUploadedImageIsSentEvenWithoutASuccessCallback) {
  KVIMClient& client = Connected();
  ScriptUpload("http://cdn.example/quiet.jpg");
  std::shared_ptr<KVMessage> message = client.sendImageMessage(
      1, "quiet", KVImageMessage::messageWithImage(Picture(40, 30)), std::nullopt, std::nullopt,
      nullptr, nullptr, nullptr);
  ASSERT_NE(message, nullptr);
  ASSERT_TRUE(Pump([&] {
    const std::vector<StoredRow> rows = Stored("quiet", 1);
    return rows.size() == 1 && rows[0].sentStatus == 30;
  }));
  EXPECT_EQ(JsonOf(Decode(OnePublish("quiet"), "UpStreamMessage").GetText("content"))
                .value("imageUri", std::string()),
            "http://cdn.example/quiet.jpg");
}

TEST_F(SendTest, FailedUploadsReportTheirCodeAndSendNothing) {
  KVIMClient& client = Connected();
  struct Case {
    const char* name;
    std::shared_ptr<KVImageMessage> content;
    uint16_t tokenStatus;
    int32_t code;
  };
  const Case cases[] = {
      {"token refused by the server", KVImageMessage::messageWithImage(Picture(40, 30)), 55, 55},
      {"no picture, so no data", std::make_shared<KVImageMessage>(), 0, 33003},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerQuery("qnTkn", c.tokenStatus);
    const std::string target = "peer" + std::to_string(++serial);
    Heard<Outcome> heard;
    std::shared_ptr<KVMessage> message = client.sendImageMessage(
        1, target, c.content, std::nullopt, nullptr, SendSuccess(heard), SendError(heard));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(Wait(heard), std::vector<Outcome>{Failed(c.code, message->messageId)});
    EXPECT_EQ(Settled(heard).size(), 1u);
    const std::vector<StoredRow> rows = Stored(target, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sentStatus, 10);  // kept until the core next marks left-behind sends
  }
  EXPECT_TRUE(Publishes().empty());
}

TEST_F(SendTest, AnApplicationUploadIsReportedThroughItsHolderOnce) {
  KVIMClient& client = Connected();
  auto content = KVImageMessage::messageWithImage(Picture(64, 48));
  Heard<Outcome> heard;
  Heard<int32_t> progress;
  std::shared_ptr<KVUploadImageStatusListener> holder;
  std::shared_ptr<KVMessage> message = client.sendImageMessage(
      1, "peer", content, std::nullopt, std::nullopt,
      [&](const std::shared_ptr<KVUploadImageStatusListener>& h) { holder = h; },
      [&](int32_t percent, int64_t id) {
        EXPECT_EQ(id, holder->currentMessage->messageId);
        progress.add(percent);
      },
      SendSuccess(heard), SendError(heard));
  ASSERT_NE(holder, nullptr);  // before the send returned
  EXPECT_EQ(holder->currentMessage, message);
  EXPECT_EQ(content->imageUrl(), KVUtilities::kovoImageCacheDirectory() + "/" + me_ +
                                     "/KVImageCache/Image_" + std::to_string(message->messageId));
  EXPECT_TRUE(http_.Requests().empty());
  EXPECT_TRUE(Queries("qnTkn").empty());

  holder->updateBlock(30);
  holder->updateBlock(100);
  holder->successBlock("http://app.example/own.jpg");
  EXPECT_EQ(Wait(heard), std::vector<Outcome>{Ok(message->messageId)});
  EXPECT_EQ(JsonOf(Decode(OnePublish("peer"), "UpStreamMessage").GetText("content"))
                .value("imageUri", std::string()),
            "http://app.example/own.jpg");

  // Reports after the end do nothing.
  holder->updateBlock(50);
  holder->errorBlock(9);
  holder->successBlock("http://app.example/again.jpg");
  EXPECT_EQ(Settled(heard).size(), 1u);
  EXPECT_EQ(progress.values(), (std::vector<int32_t>{30, 100}));
  EXPECT_EQ(Publishes().size(), 1u);

  // An error reported as 0 is still an error.
  Heard<Outcome> failed;
  std::shared_ptr<KVUploadImageStatusListener> second;
  std::shared_ptr<KVMessage> other = client.sendImageMessage(
      1, "peer2", KVImageMessage::messageWithImage(Picture(8, 8)), std::nullopt, std::nullopt,
      [&](const std::shared_ptr<KVUploadImageStatusListener>& h) { second = h; }, nullptr,
      SendSuccess(failed), SendError(failed));
  second->errorBlock(0);
  second->successBlock("http://app.example/late.jpg");
  EXPECT_EQ(Settled(failed), std::vector<Outcome>{Failed(-1, other->messageId)});
  EXPECT_EQ(Publishes().size(), 1u);
}

// A message is saved in its user's store and sent later: after an upload the
// application reports, or when the send queue reaches it. Should another
// user sign in on the client meanwhile, it must not go out as them nor
// touch their row of the same id; its sender hears a failure, and its own
// row reads failed once its user is back.
TEST_F(SendTest, AMessageSavedBeforeAnotherUserSignsInIsNeverSentAsThem) {
  KVIMClient& client = StartClient();
  const std::string mine = me_;
  const std::string next = me_ + "-next";
  // Serves the main queue while it waits, without waiting for every queue to
  // be idle as Pump does: the send queue may be held meanwhile.
  auto signIn = [&](const std::string& user) {
    server_.SetConnAck(0, user);
    auto done = std::make_shared<std::atomic<bool>>(false);
    client.connectWithToken("token-" + user, [done](const std::string&) { *done = true; },
                            [](KVErrorCode code) { ADD_FAILURE() << "connect failed " << code; },
                            nullptr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!*done && std::chrono::steady_clock::now() < end) {
      if (!kovo::RunLoop::main().serveMainQueue()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    ASSERT_TRUE(*done) << "signing in as " << user;
  };
  struct Held {
    std::shared_ptr<KVMessage> message;
    std::function<void()> release;  // lets the send go on
  };
  struct Case {
    const char* name;
    std::function<Held(const std::string& target, Heard<Outcome>&)> save;
  };
  // Holds the send queue until the test lets it go, or the row ends.
  struct QueueGate {
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    bool opened = false;
    void Open() {
      if (!opened) open.set_value();
      opened = true;
    }
    ~QueueGate() { Open(); }
  };
  auto holdQueue = [&client] {
    auto queue = std::make_shared<QueueGate>();
    client.sendMessageQueue().async([gate = queue->gate] { gate.wait(); });
    return queue;
  };
  // Anything in the core's media cache of `user` for the conversation.
  auto cachedFor = [](const std::string& user, const std::string& target) {
    const fs::path folder = fs::path(KVUtilities::kovoImageCacheDirectory()) / user;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().filename() == target) return true;
    }
    return false;
  };
  const Case cases[] = {
      {"an image the application uploads",
       [&](const std::string& target, Heard<Outcome>& heard) {
         auto holder = std::make_shared<std::shared_ptr<KVUploadImageStatusListener>>();
         std::shared_ptr<KVMessage> message = client.sendImageMessage(
             1, target, KVImageMessage::messageWithImage(Picture(16, 16)), std::nullopt,
             std::nullopt, [holder](const auto& h) { *holder = h; }, nullptr, SendSuccess(heard),
             SendError(heard));
         return Held{message, [holder] { (*holder)->successBlock("http://app.example/late.jpg"); }};
       }},
      {"a text waiting in the send queue",
       [&](const std::string& target, Heard<Outcome>& heard) {
         auto queue = holdQueue();
         std::shared_ptr<KVMessage> message = client.sendMessage(
             1, target, Text("mine"), std::nullopt, SendSuccess(heard), SendError(heard));
         return Held{message, [queue] { queue->Open(); }};
       }},
      {"an image the core uploads, waiting in the send queue",
       [&](const std::string& target, Heard<Outcome>& heard) {
         auto queue = holdQueue();
         std::shared_ptr<KVMessage> message = client.sendImageMessage(
             1, target, KVImageMessage::messageWithImage(Picture(16, 16)), std::nullopt,
             std::nullopt, nullptr, SendSuccess(heard), SendError(heard));
         return Held{message, [queue] { queue->Open(); }};
       }},
  };
  ASSERT_NO_FATAL_FAILURE(signIn(mine));
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = "peer" + std::to_string(++serial);
    Heard<Outcome> heard;
    const Held held = c.save(target, heard);
    ASSERT_NE(held.message, nullptr);
    ASSERT_GT(held.message->messageId, 0);

    // The next user's store holds a row of the same id. Each filler text
    // differs: one text saved twice in a millisecond is one row.
    ASSERT_NO_FATAL_FAILURE(signIn(next));
    std::shared_ptr<KVMessage> theirs;
    int filler = 0;
    do {
      theirs = client.insertMessage(1, target, next, SentStatus_SENDING,
                                    Text("theirs " + std::to_string(++filler)));
    } while (theirs->messageId > 0 && theirs->messageId < held.message->messageId);
    ASSERT_EQ(theirs->messageId, held.message->messageId);
    const std::vector<StoredRow> before = Stored(target, 1);

    held.release();
    EXPECT_EQ(Wait(heard), std::vector<Outcome>{Failed(30001, held.message->messageId)});
    EXPECT_EQ(Settled(heard).size(), 1u);
    for (const Packet& publish : Publishes()) EXPECT_NE(publish.targetId, target);
    // Nothing asked for, uploaded or kept on the next user's behalf.
    EXPECT_TRUE(Queries("qnTkn").empty());
    EXPECT_TRUE(http_.Requests().empty());
    EXPECT_FALSE(cachedFor(next, target));
    const std::vector<StoredRow> after = Stored(target, 1);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].sentStatus, before[i].sentStatus);
      EXPECT_EQ(after[i].content, before[i].content);
      EXPECT_EQ(after[i].senderUserId, next);
    }

    ASSERT_NO_FATAL_FAILURE(signIn(mine));
    // The result kept for the row is written on the core's storing thread
    // once the store is open again.
    ASSERT_TRUE(Pump([] { return KovoCloud::KCloudClient::GetInstance()->StoringIdle(); }));
    const std::vector<StoredRow> own = Stored(target, 1);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].id, held.message->messageId);
    EXPECT_EQ(own[0].sentStatus, 20);
  }
}

// A login under way names nobody until it is answered: a text sent
// meanwhile reads sending while it waits for that answer (not failed: it
// will go out), then goes out on the new connection, its row sent. The
// login is the same user's refreshed token, the library's retry after the
// server dropped the connection, or a token's whose server is still being
// looked up (the first text of a conversation then asks for a relation,
// refused at once as nothing is connected).
TEST_F(SendTest, ATextSentWhileALoginIsUnderWayReadsSendingAndGoesOutOnceItIsAnswered) {
  using NaviMode = KovoTest::KmtpTestServer::NaviMode;
  KVIMClient& client = Connected();
  const auto connects = [this] { return Received(KovoCloud::KMTP_CONNECT).size(); };
  struct Case {
    const char* name;
    std::function<void()> startLogin;  // its CONNECT left unanswered
    bool lookupHangs = false;  // until the text is sent
  };
  const Case cases[] = {
      {"the same user's token refreshed",
       [&] {
         client.connectWithToken("token-refreshed-" + me_, nullptr,
                                 [](KVErrorCode code) { ADD_FAILURE() << "connect failed " << code; },
                                 nullptr);
       }},
      {"the retry after a dropped connection",
       [&] {
         const size_t before = connects();
         server_.Drop();
         // The retry waits for its first delay on the library's clock.
         ASSERT_TRUE(Pump([&] {
           clock_.advance(0.25);
           return connects() > before;
         }));
       }},
      {"a new token's, looking up the server",
       [&] {
         server_.SetNaviMode(NaviMode::kSilent);
         const size_t before = server_.NaviRequests().size();
         client.connectWithToken("token-looked-up-" + me_, nullptr,
                                 [](KVErrorCode code) { ADD_FAILURE() << "connect failed " << code; },
                                 nullptr);
         ASSERT_TRUE(server_.WaitForNaviRequests(before + 1));
       },
       true},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = "peer" + std::to_string(++serial);
    server_.SetConnAckSilent(true);
    const size_t before = connects();
    ASSERT_NO_FATAL_FAILURE(c.startLogin());
    if (!c.lookupHangs) {
      ASSERT_TRUE(server_.WaitForPackets(KovoCloud::KMTP_CONNECT, before + 1));
    }

    Heard<Outcome> heard;
    std::shared_ptr<KVMessage> message = client.sendMessage(
        1, target, Text("meanwhile"), std::nullopt, SendSuccess(heard), SendError(heard));
    ASSERT_NE(message, nullptr);
    ASSERT_GT(message->messageId, 0);
    EXPECT_TRUE(Settled(heard).empty());
    std::vector<StoredRow> rows = Stored(target, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sentStatus, 10);

    if (c.lookupHangs) {
      server_.SetNaviMode(NaviMode::kReply);
      server_.AnswerHeldNavi();
      ASSERT_TRUE(server_.WaitForPackets(KovoCloud::KMTP_CONNECT, before + 1));
    }
    const int renewed = Received(KovoCloud::KMTP_CONNECT).back().connection;
    server_.SetConnAckSilent(false);
    ASSERT_TRUE(server_.SendConnAck(0, me_));
    EXPECT_EQ(Wait(heard), std::vector<Outcome>{Ok(message->messageId)});
    EXPECT_TRUE(Pump([&] { return client.getConnectionStatus() == ConnectionStatus_Connected; }));
    EXPECT_EQ(OnePublish(target).connection, renewed);
    rows = Stored(target, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sentStatus, 30);
  }
}

// A text sent as a new push device token renews the same user's login
// (the old connection ended at once, the new one made 0.3 s later) waits
// for that login and goes out once on its connection, answered once as
// sent: sent right after setDeviceToken, or while the re-login waits.
TEST_F(SendTest, ATextSentAsANewDeviceTokenRenewsTheLoginGoesOutOnce) {
  KVIMClient& client = Connected();
  const std::pair<const char*, double> cases[] = {{"right after setDeviceToken", 0},
                                                  {"while the re-login waits", 0.2}};
  int serial = 0;
  for (const auto& [name, wait] : cases) {
    SCOPED_TRACE(name);
    const std::string target = "peer" + std::to_string(++serial);
    const size_t connects = Received(KovoCloud::KMTP_CONNECT).size();
    client.setDeviceToken("device-" + std::to_string(serial));
    clock_.advance(wait);
    Heard<Outcome> heard;
    std::shared_ptr<KVMessage> message = client.sendMessage(
        1, target, Text("renewed"), std::nullopt, SendSuccess(heard), SendError(heard));
    ASSERT_NE(message, nullptr);
    ASSERT_TRUE(Pump([&] {
      clock_.advance(0.05);
      return heard.size() == 1 && client.getConnectionStatus() == ConnectionStatus_Connected;
    })) << ::testing::PrintToString(heard.values());
    EXPECT_EQ(Settled(heard), std::vector<Outcome>{Ok(message->messageId)});
    const std::vector<Packet> logins = Received(KovoCloud::KMTP_CONNECT);
    ASSERT_EQ(logins.size(), connects + 1);
    EXPECT_EQ(OnePublish(target).connection, logins.back().connection);
    const std::vector<StoredRow> rows = Stored(target, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sentStatus, 30);
  }
}

// A text already on the wire as a new push device token ends its
// connection, the server's acknowledgement still on its way as the old
// device's DISCONNECT goes out: answered as sent once that acknowledgement
// comes, not failed for a message the server has.
TEST_F(SendTest, ATextOnTheWireAsANewDeviceTokenEndsItsConnectionIsAnsweredAsSent) {
  KVIMClient& client = Connected();
  KovoTest::KmtpTestServer::Answer held;
  held.silent = true;
  server_.AnswerPublish("ppMsgP", held);
  Heard<Outcome> heard;
  std::shared_ptr<KVMessage> message = client.sendMessage(
      1, "peer", Text("on the wire"), std::nullopt, SendSuccess(heard), SendError(heard));
  ASSERT_NE(message, nullptr);
  ASSERT_TRUE(server_.WaitForPackets(KovoCloud::KMTP_PUBLISH, 1));
  client.setDeviceToken("device-late-ack");
  ASSERT_TRUE(server_.WaitForPackets(KovoCloud::KMTP_DISCONNECT, 1));
  ASSERT_TRUE(server_.SendPubAck(OnePublish("peer").messageId, 0, 1700000000, 7));
  EXPECT_EQ(Wait(heard), std::vector<Outcome>{Ok(message->messageId)});
  const std::vector<StoredRow> rows = Stored("peer", 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sentStatus, 30);
  EXPECT_TRUE(Pump([&] {
    clock_.advance(0.05);  // the re-login
    return client.getConnectionStatus() == ConnectionStatus_Connected;
  }));
}

// Connecting with a token the core keeps a login for opens that user's
// store at once: what is made while the login is under way is theirs
// (sender, row, image cache folder) and ends with the login's answer, sent
// or failed; the user signed in before keeps their rows and files as they
// were.
TEST_F(SendTest, WhatIsMadeDuringAnotherUsersLoginIsTheirs) {
  KVIMClient& client = StartClient();
  const std::string root = KVUtilities::kovoImageCacheDirectory();
  struct Case {
    const char* name;
    uint16_t answer;     // the CONNACK status of the next user's login
    Outcome textOutcome;  // of the text sent meanwhile (its id added)
    int32_t textStatus;  // its row's sent status in the end
  };
  const Case cases[] = {
      {"answered", 0, Ok(), 30},
      {"refused", 2, Failed(30001), 20},  // identifier rejected: 31002
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first = me_ + "-" + c.name;
    const std::string next = first + "-next";
    ASSERT_NO_FATAL_FAILURE(SignIn(client, next));
    ASSERT_NO_FATAL_FAILURE(SignIn(client, first));
    // The first user's picture and text, both sent.
    Heard<Outcome> own;
    auto ownPicture = KVImageMessage::messageWithImage(Picture(16, 16));
    client.sendImageMessage(
        1, "peer", ownPicture, std::nullopt, std::nullopt,
        [](const auto& holder) { holder->successBlock("http://app.example/own.jpg"); }, nullptr,
        SendSuccess(own), SendError(own));
    client.sendMessage(1, "peer", Text("own"), std::nullopt, SendSuccess(own), SendError(own));
    ASSERT_EQ(Wait(own, 2).size(), 2u);
    const std::string ownPath = ownPicture->imageUrl().value_or("");
    const std::vector<uint8_t> ownBytes = ReadFile(ownPath);
    ASSERT_FALSE(ownBytes.empty());
    const std::vector<StoredRow> ownRows = Stored("peer", 1);

    // The next user's login, unanswered while their messages are made.
    server_.SetConnAckSilent(true);
    const size_t connects = Received(KovoCloud::KMTP_CONNECT).size();
    client.connectWithToken("token-" + next, nullptr, nullptr, nullptr);
    ASSERT_TRUE(server_.WaitForPackets(KovoCloud::KMTP_CONNECT, connects + 1));
    auto picture = KVImageMessage::messageWithImage(Picture(24, 24));
    std::shared_ptr<KVMessage> pictureMessage = client.sendImageMessage(
        1, "peer", picture, std::nullopt, std::nullopt, [](const auto&) {}, nullptr, nullptr, nullptr);
    Heard<Outcome> heard;
    std::shared_ptr<KVMessage> text =
        client.sendMessage(1, "peer", Text("meanwhile"), std::nullopt, SendSuccess(heard), SendError(heard));
    std::shared_ptr<KVMessage> inserted =
        client.insertMessage(1, "peer", std::nullopt, SentStatus_SENT, Text("noted"));
    for (const auto& made : {pictureMessage, text, inserted}) EXPECT_EQ(made->senderUserId, next);
    EXPECT_EQ(picture->imageUrl().value_or("").rfind(root + "/" + next + "/KVImageCache/", 0), 0u);
    // The text has reached the core (its send queue is a thread of its
    // own) while the login is unanswered, not after the answer.
    client.sendMessageQueue().sync([] {});

    server_.SetConnAckSilent(false);
    ASSERT_TRUE(server_.SendConnAck(c.answer, next));
    Outcome expected = c.textOutcome;
    expected.value = text->messageId;
    EXPECT_EQ(Wait(heard), std::vector<Outcome>{expected});
    const std::vector<StoredRow> rows = Stored("peer", 1);
    ASSERT_EQ(rows.size(), 3u);
    for (const StoredRow& row : rows) EXPECT_EQ(row.senderUserId, next);
    auto textRow = std::find_if(rows.begin(), rows.end(),
                                [&](const StoredRow& row) { return row.id == text->messageId; });
    ASSERT_NE(textRow, rows.end());
    EXPECT_EQ(textRow->sentStatus, c.textStatus);

    ASSERT_NO_FATAL_FAILURE(SignIn(client, first));
    const std::vector<StoredRow> after = Stored("peer", 1);
    ASSERT_EQ(after.size(), ownRows.size());
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].sentStatus, 30);
      EXPECT_EQ(after[i].sentStatus, ownRows[i].sentStatus);
      EXPECT_EQ(after[i].content, ownRows[i].content);
    }
    EXPECT_EQ(ReadFile(ownPath), ownBytes);
  }
}

// Texts sent once the core has opened another user's store, the library
// not yet told of that user (their login, with a token the core keeps no
// login for, is answered while a slow receive delegate holds the user
// line): nothing of the first user's is saved in that store, each text is
// refused once, and the first user's sent rows still read sent once they
// sign in again.
TEST_F(SendTest, TextsSentWhileAnotherUsersStoreIsOpenLeaveTheSendersRowsAsTheyWere) {
  KVIMClient& client = StartClient();
  auto* core = KovoCloud::KCloudClient::GetInstance();
  const std::string next = me_ + "-next";
  ASSERT_NO_FATAL_FAILURE(SignIn(client, me_));
  Heard<Outcome> own;
  for (int i = 0; i < 3; ++i) {
    client.sendMessage(1, "peer", Text("own " + std::to_string(i)), std::nullopt,
                       SendSuccess(own), SendError(own));
  }
  ASSERT_EQ(Wait(own, 3).size(), 3u);
  const std::vector<StoredRow> ownRows = Stored("peer", 1);
  ASSERT_EQ(ownRows.size(), 3u);
  for (const StoredRow& row : ownRows) ASSERT_EQ(row.sentStatus, 30);

  ASSERT_NO_FATAL_FAILURE(OpenAnotherUsersStoreWhileNamed(client, next, "token-" + next));

  Heard<Outcome> refused;
  std::vector<std::shared_ptr<KVMessage>> meanwhile;
  for (int i = 0; i < 3; ++i) {
    meanwhile.push_back(client.sendMessage(1, "peer", Text("meanwhile " + std::to_string(i)),
                                           std::nullopt, SendSuccess(refused),
                                           SendError(refused)));
  }
  const std::vector<Outcome> answers = Wait(refused, 3);
  ASSERT_EQ(Settled(refused).size(), 3u);
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i], Failed(30001, meanwhile[i]->messageId));
    EXPECT_LE(meanwhile[i]->messageId, 0) << "saved in " << next << "'s store";
  }
  EXPECT_TRUE(Stored("peer", 1).empty()) << next << "'s store";

  LetTheUserLineGo(client);
  ASSERT_NO_FATAL_FAILURE(SignIn(client, me_));
  ASSERT_TRUE(Pump([&] { return core->StoringIdle(); }));  // results kept for its rows
  const std::vector<StoredRow> after = Stored("peer", 1);
  ASSERT_EQ(after.size(), ownRows.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].id, ownRows[i].id);
    EXPECT_EQ(after[i].sentStatus, 30) << after[i].content;
  }
}

// An image content whose second encoding (the library's, as it writes
// the cache path onto the row it saved) calls `afterSave` first.
struct ImageActingAfterSave : KVImageMessage {
  explicit ImageActingAfterSave(const kovo::Image& picture) { originalImage = picture; }
  std::optional<std::vector<uint8_t>> encode() const override {
    if (++encodings == 2 && afterSave) afterSave();
    return KVImageMessage::encode();
  }
  std::function<void()> afterSave;
  mutable int encodings = 0;
};

// An image is saved as its sender's row; before its cache path is written
// onto the row, another user's stored login is connected, which opens
// that user's store, holding rows of the same numbers. Their rows stay as
// they were, and the image's send is refused, not made as them.
TEST_F(SendTest, AnImageStoredAsTheStoreSwitchesToAnotherUserLeavesTheirRowsAsTheyWere) {
  KVIMClient& client = StartClient();
  const std::string other = me_ + "-other";
  ASSERT_NO_FATAL_FAILURE(SignIn(client, other));
  Heard<Outcome> own;
  for (int i = 0; i < 3; ++i) {
    client.sendMessage(1, "peer", Text("b-own" + std::to_string(i)), std::nullopt,
                       SendSuccess(own), SendError(own));
  }
  ASSERT_EQ(Wait(own, 3).size(), 3u);
  const std::vector<StoredRow> before = Stored("peer", 1);
  ASSERT_EQ(before.size(), 3u);

  ASSERT_NO_FATAL_FAILURE(SignIn(client, me_));
  auto image = std::make_shared<ImageActingAfterSave>(Picture(64, 64));
  auto switched = std::make_shared<Heard<std::string>>();  // the connect's answer
  const size_t finished = LoginsFinished();
  image->afterSave = [&, switched] {
    server_.SetConnAck(0, other);
    client.connectWithToken("token-" + other,
                            [switched](const std::string& user) { switched->add("ok " + user); },
                            [switched](KVErrorCode code) { switched->add("error " + std::to_string(code)); },
                            nullptr);
  };
  Heard<Outcome> sent;
  std::shared_ptr<KVMessage> message = client.sendImageMessage(
      1, "peer", image, std::nullopt, nullptr, SendSuccess(sent), SendError(sent));
  ASSERT_EQ(image->encodings, 2);
  ASSERT_TRUE(KovoCloud::CMessageDatabase::GetInstance()->IsOpenFor(other));
  ASSERT_TRUE(std::any_of(before.begin(), before.end(),
                          [&](const StoredRow& row) { return row.id == message->messageId; }))
      << "the image's row " << message->messageId << " has no namesake";
  EXPECT_EQ(Wait(sent), std::vector<Outcome>{Failed(30001, message->messageId)});

  const std::vector<StoredRow> after = Stored("peer", 1);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].objectName, before[i].objectName);
    EXPECT_EQ(after[i].content, before[i].content);
    EXPECT_EQ(after[i].sentStatus, before[i].sentStatus);
  }

  // The image's own row reads as its send was answered once its sender is
  // back. The send may be answered before the switch's login: a connect
  // made while that one runs would be refused.
  ASSERT_TRUE(Pump([&] { return switched->size() == 1; }));
  EXPECT_EQ(switched->values(), std::vector<std::string>{"ok " + other});
  ASSERT_TRUE(Pump([&] { return LoginsFinished() > finished; })) << "the core never finished the switch's login";
  ASSERT_NO_FATAL_FAILURE(SignIn(client, me_));
  ASSERT_TRUE(Pump([&] { return KovoCloud::KCloudClient::GetInstance()->StoringIdle(); }));
  const std::vector<StoredRow> mine = Stored("peer", 1);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].id, message->messageId);
  EXPECT_EQ(mine[0].objectName, "KV:ImgMsg");
  EXPECT_EQ(mine[0].sentStatus, 20);
}

TEST_F(SendTest, CacheFilesOfRefusedMessagesNeverShareANameOrLeaveTheCache) {
  KVIMClient& client = StartClient();  // no connection: the store refuses every message
  const std::string root = KVUtilities::kovoImageCacheDirectory();
  auto cachePathOf = [&](const std::optional<std::string>& user) {
    if (user) client.setCurrentUserInfo(std::make_shared<KVUserInfo>(*user, std::nullopt, std::nullopt));
    auto content = KVImageMessage::messageWithImage(Picture(16, 16));
    std::shared_ptr<KVMessage> message = client.sendImageMessage(
        1, "peer", content, std::nullopt, std::nullopt, nullptr, nullptr, nullptr);
    EXPECT_LE(message->messageId, 0);
    return content->imageUrl().value_or(std::string());
  };
  std::vector<std::string> paths = {cachePathOf(std::nullopt), cachePathOf(std::nullopt),
                                    cachePathOf(std::string("..")),
                                    cachePathOf(std::string("a/../../b")),
                                    cachePathOf(std::string("someone")),
                                    cachePathOf(std::string("someone"))};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(path.rfind(root + "/", 0), 0u);
    EXPECT_EQ(path.find("/../"), std::string::npos);
    EXPECT_EQ(fs::weakly_canonical(path).string().rfind(fs::weakly_canonical(root).string(), 0), 0u);
    EXPECT_TRUE(fs::exists(path));
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end());
  EXPECT_EQ(paths[4].rfind(root + "/someone/KVImageCache/Image_", 0), 0u);
}

// --- Download -------------------------------------------------------------------

TEST_F(SendTest, OnlyImagesAreDownloadedIntoTheMediaCache) {
  KVIMClient& client = Connected();
  KovoTest::HttpTestServer::Reply reply;
  reply.body = "jpeg bytes";
  http_.SetReply(reply);
  Heard<std::string> paths;
  Heard<Outcome> errors;
  client.downloadMediaFile(1, "peer", 2, http_.Url("/v.amr"), nullptr,
                           [&](const std::string& path) { paths.add(path); }, Error1(errors));
  client.downloadMediaFile(1, "peer", 1, http_.Url("/p.jpg"), nullptr,
                           [&](const std::string& path) { paths.add(path); }, Error1(errors));
  ASSERT_TRUE(Pump([&] { return paths.size() == 1; }));
  EXPECT_EQ(ReadFile(paths.values()[0]), (std::vector<uint8_t>{'j', 'p', 'e', 'g', ' ', 'b', 'y',
                                                              't', 'e', 's'}));
  EXPECT_EQ(http_.Requests().size(), 1u);

  client.downloadMediaFile(1, std::nullopt, 1, http_.Url("/q.jpg"), nullptr, nullptr,
                           Error1(errors));
  EXPECT_EQ(Settled(errors), std::vector<Outcome>{Failed(33003)});
  EXPECT_EQ(paths.size(), 1u);
}

}  // namespace
}  // namespace imlib_test
