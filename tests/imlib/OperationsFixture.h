#pragma once

// Fixture of the client library's operation tests: the facade and the real
// core connected to the loopback Kmtp server, whose navigation reply names
// the loopback HTTP server as upload server. Verbs read what the server
// received (decoded with the real schema) and what the store holds.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "core/client/KovoCloudApi.h"
#include "core/store/CMessageDatabase.h"
#include "core/transport/KmtpProtocol.h"
#include "platform/Json.h"
#include "tests/client/LoopbackFixture.h"
#include "tests/imlib/ImlibFixture.h"
#include "tests/support/HttpTestServer.h"

namespace imlib_test {

// One answer of a completion callback.
struct Outcome {
  bool success = false;
  int32_t code = 0;    // error code; 0 for success
  int64_t value = 0;   // message id, status, or whatever the callback carries
  bool onMain = false;

  bool operator==(const Outcome& other) const {
    return success == other.success && code == other.code && value == other.value;
  }
};
inline std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << (o.success ? "success(" : "error(") << (o.success ? o.value : o.code)
             << (o.success ? "" : ", " + std::to_string(o.value)) << ")";
}
inline Outcome Ok(int64_t value = 0) { return {true, 0, value, false}; }
inline Outcome Failed(int32_t code, int64_t value = 0) { return {false, code, value, false}; }

// A message row as the store holds it.
struct StoredRow {
  int64_t id = 0;
  int32_t sentStatus = 0;
  std::string objectName;
  std::string content;
  std::string senderUserId;
};

class OperationsTest : public ImlibTest {
 protected:
  void SetUp() override {
    // The store writes every row in its own transaction: a memory-backed
    // home keeps syncing hundreds of groups quick.
    std::string pattern = KovoCloud::testing::FastTempBase() + "/kovo-imlib-XXXXXX";
    if (const char* made = ::mkdtemp(pattern.data())) {
      fastHome_ = made;
      kovo::Paths::setHomeForTesting(fastHome_);
      std::filesystem::create_directories(fastHome_ + "/Documents");
    }
    ImlibTest::SetUp();
    ASSERT_TRUE(http_.Start());
    StartServer();
    const std::string self = "127.0.0.1:" + std::to_string(server_.port());
    const std::string xml = "<navi><server>" + self + "</server><uploadServer>127.0.0.1:" +
                            std::to_string(http_.port()) + "</uploadServer></navi>";
    server_.SetNaviReply("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                         std::to_string(xml.size()) + "\r\n\r\n" + xml);
  }
  void TearDown() override {
    heldLine_.reset();
    ImlibTest::TearDown();
    http_.Stop();
    if (!fastHome_.empty()) {
      kovo::Paths::setHomeForTesting(home_.path());
      std::error_code ignored;
      std::filesystem::remove_all(fastHome_, ignored);
    }
  }

  // The facade started and connected as me_.
  KVIMClient& Connected() {
    KVIMClient& client = StartClient();
    Connect(client, "token-" + me_);
    return client;
  }

  // Callbacks that record into `heard`, with the thread they ran on.
  static std::function<void()> Success0(Heard<Outcome>& heard) {
    return [&heard] { heard.add({true, 0, 0, kovo::RunLoop::isMainThread()}); };
  }
  template <typename T>
  static std::function<void(T)> Success1(Heard<Outcome>& heard) {
    return [&heard](T value) {
      heard.add({true, 0, static_cast<int64_t>(value), kovo::RunLoop::isMainThread()});
    };
  }
  static std::function<void(KVErrorCode)> Error1(Heard<Outcome>& heard) {
    return [&heard](KVErrorCode code) { heard.add({false, code, 0, kovo::RunLoop::isMainThread()}); };
  }
  static KVIMClient::SendSuccessBlock SendSuccess(Heard<Outcome>& heard) {
    return Success1<int64_t>(heard);
  }
  static KVIMClient::SendErrorBlock SendError(Heard<Outcome>& heard) {
    return [&heard](KVErrorCode code, int64_t id) {
      heard.add({false, code, id, kovo::RunLoop::isMainThread()});
    };
  }
  // Waits for `count` answers (bounded) and answers them.
  static std::vector<Outcome> Wait(const Heard<Outcome>& heard, size_t count = 1) {
    EXPECT_TRUE(Pump([&] { return heard.size() >= count; })) << "answers: " << heard.size();
    return heard.values();
  }
  // Lets queued work and late answers run, then answers what was heard.
  static std::vector<Outcome> Settled(const Heard<Outcome>& heard) {
    Pump([] { return false; }, std::chrono::milliseconds(150));
    return heard.values();
  }

  // Packets the server received of one type, in order, optionally of one
  // topic or method.
  std::vector<KovoTest::KmtpTestServer::Packet> Received(int type,
                                                          const std::string& topic = "") {
    std::vector<KovoTest::KmtpTestServer::Packet> found;
    for (auto& packet : server_.PacketsOfType(type)) {
      if (topic.empty() || packet.topic == topic) found.push_back(std::move(packet));
    }
    return found;
  }
  std::vector<KovoTest::KmtpTestServer::Packet> Publishes(const std::string& topic = "") {
    return Received(KovoCloud::KMTP_PUBLISH, topic);
  }
  std::vector<KovoTest::KmtpTestServer::Packet> Queries(const std::string& method) {
    return Received(KovoCloud::KMTP_QUERY, method);
  }
  // The body of a packet, decoded as the schema's message `shortName`.
  KovoCloud::CProtoMessage Decode(const KovoTest::KmtpTestServer::Packet& packet,
                                  const char* shortName) {
    return bodies_.Parse(shortName, std::string(packet.payload.begin(), packet.payload.end()));
  }
  // The one query of `method`, decoded.
  KovoCloud::CProtoMessage QueryBody(const std::string& method, const char* shortName) {
    const auto queries = Queries(method);
    EXPECT_EQ(queries.size(), 1u) << method;
    if (queries.empty()) return {};
    return Decode(queries.back(), shortName);
  }
  // Answers every later query of `method` with `status` and a body.
  void AnswerQuery(const std::string& method, uint16_t status, const std::string& body = "x") {
    KovoTest::KmtpTestServer::Answer answer;
    answer.status = status;
    answer.payload.assign(body.begin(), body.end());
    server_.AnswerQuery(method, answer);
  }
  void AnswerPublish(const std::string& topic, uint16_t status) {
    KovoTest::KmtpTestServer::Answer answer;
    answer.status = status;
    server_.AnswerPublish(topic, answer);
  }

  // The conversation's stored messages, newest first.
  static std::vector<StoredRow> Stored(const std::string& targetId, int32_t type) {
    KovoCloud::CMessageRecord* records = nullptr;
    int32_t count = 0;
    GetHistoryMessagesEx(targetId.c_str(), type, "", -1, 1000, &records, &count);
    std::vector<StoredRow> rows;
    for (int32_t i = 0; i < count; ++i) {
      const KovoCloud::CMessageRecord& r = records[i];
      rows.push_back({r.messageId, r.sentStatus, KovoCloud::testing::TextOf(r.objectName),
                      KovoCloud::testing::TextOf(r.content),
                      KovoCloud::testing::TextOf(r.senderUserId)});
    }
    delete[] records;
    return rows;
  }

  // Another user signed in once (the core keeps their login), then me_:
  // the other user's id. Each login's account-list request has reached the
  // server before the next login begins: the core only queues it as the
  // login finishes, and a login begun before it went out takes the channel
  // from under it.
  std::string SignInAnotherUserThenMe(KVIMClient& client) {
    const std::string other = me_ + "-other";
    for (const std::string& user : {other, me_}) {
      const size_t asked = Queries("pullMp").size();
      server_.SetConnAck(0, user);
      Connect(client, "token-" + user);
      EXPECT_TRUE(Pump([&] { return Queries("pullMp").size() > asked; }))
          << user << "'s login never asked for the account list";
    }
    return other;
  }

  // Opens `other`'s store in the core while the library still names me_:
  // their login, with `token`, which the core keeps no login for, is
  // answered as them while a slow receive delegate holds the user line
  // with me_'s message. LetTheUserLineGo ends the hold, at the latest the
  // test's end.
  void OpenAnotherUsersStoreWhileNamed(KVIMClient& client, const std::string& other,
                                       const std::string& token) {
    holding_ = std::make_shared<HoldingReceiver>();
    client.setReceiveMessageDelegate(holding_, {});
    heldLine_ = std::make_unique<HeldLine>(holding_->release, me_, "peer", "held");
    Eventually([&] { return holding_->entered.load(); });
    ASSERT_TRUE(holding_->entered.load());
    server_.SetConnAck(0, other);
    client.connectWithToken(token, nullptr, nullptr, nullptr);
    ASSERT_TRUE(Pump([&] {
      return KovoCloud::KCloudClient::GetInstance()->IsConnected() &&
             KovoCloud::CMessageDatabase::GetInstance()->IsOpenFor(other);
    }));
    ASSERT_EQ(client.currentUserInfo()->userId, me_);
  }
  // The held line let go, and the fixture's receive delegate back.
  void LetTheUserLineGo(KVIMClient& client) {
    heldLine_.reset();
    client.setReceiveMessageDelegate(receiver_, {});
  }

  // Every row of every table of `userId`'s store, as text; "not open" when
  // the store open is not theirs.
  static std::string StoreContentsOf(const std::string& userId) {
    std::string text = "not open";
    KovoCloud::CMessageDatabase* db = KovoCloud::CMessageDatabase::GetInstance();
    db->RunForUser(userId, [&] {
      text.clear();
      const auto rows = [&](const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db->GetHandle(), sql.c_str(), -1, &statement, nullptr);
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) row(statement);
        sqlite3_finalize(statement);
      };
      std::vector<std::string> tables;
      rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
           [&](sqlite3_stmt* s) {
             tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
           });
      for (const std::string& table : tables) {
        rows("SELECT * FROM \"" + table + "\" ORDER BY 1", [&](sqlite3_stmt* s) {
          text += table + ":";
          for (int i = 0; i < sqlite3_column_count(s); ++i) {
            const unsigned char* value = sqlite3_column_text(s, i);
            text += " " + std::string(value != nullptr ? reinterpret_cast<const char*>(value) : "-");
          }
          text += "\n";
        });
      }
    });
    return text;
  }

  static kovo::Json JsonOf(const std::string& text) {
    return kovo::JsonText::parse(text).value_or(kovo::Json());
  }

  KovoTest::HttpTestServer http_;
  std::string fastHome_;
  std::shared_ptr<HoldingReceiver> holding_;  // outlives the line it holds
  std::unique_ptr<HeldLine> heldLine_;
};

}  // namespace imlib_test
