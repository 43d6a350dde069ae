#include "tests/support/DevServers.h"

#include <nlohmann/json.hpp>

#include "core/client/CSMsgSchema.h"
#include "core/client/ProtoEnv.h"

namespace KovoTest {
namespace {

using KovoCloud::CProtoMessage;

// The schema for the bodies the messaging server writes, made once.
const KovoCloud::CProtoEnv& Schema() {
  static const KovoCloud::CProtoEnv* env = [] {
    auto* made = new KovoCloud::CProtoEnv;
    std::string error;
    made->Register(KovoCloud::kCSMsgDescriptorSet, KovoCloud::kCSMsgDescriptorSetSize, &error);
    return made;
  }();
  return *env;
}

CProtoMessage New(const char* shortName) {
  return Schema().NewMessage(std::string(KovoCloud::kSchemaPackage) + shortName);
}

std::vector<uint8_t> Bytes(const CProtoMessage& message) {
  std::string out;
  message.Serialize(&out);
  return {out.begin(), out.end()};
}

// A private text message as the server pushes it on "s_msg".
std::vector<uint8_t> TextMessage(const std::string& from, const std::string& text) {
  CProtoMessage message = New("DownStreamMessage");
  message.SetText("fromUserId", from);
  message.SetInt("type", 1);
  message.SetText("classname", "KV:TxtMsg");
  message.SetText("content", nlohmann::json{{"content", text}}.dump());
  message.SetInt("dataTime", std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
  message.SetInt("status", 0);
  return Bytes(message);
}

KmtpTestServer::Answer WithPayload(std::vector<uint8_t> payload) {
  KmtpTestServer::Answer answer;
  answer.payload = std::move(payload);
  return answer;
}

}  // namespace

DevServers::DevServers(Options options)
    : options_(std::move(options)),
      platform_(options_.lifetime),
      messaging_(options_.lifetime),
      files_(options_.lifetime) {}

DevServers::~DevServers() { Stop(); }

bool DevServers::Start() {
  if (!platform_.Start() || !messaging_.Start() || !files_.Start()) {
    Stop();
    return false;
  }
  // Every log-in is accepted as the stand-in platform's user.
  messaging_.SetConnAck(0, SchoolPlatformServer::User().id);
  // The first pull finds nothing waiting; the public accounts list is empty.
  CProtoMessage pull = New("DownStreamMessages");
  pull.SetInt("syncTime", 0);
  messaging_.AnswerQuery("pullMsg", WithPayload(Bytes(pull)));
  CProtoMessage accounts = New("PullMpOutput");
  accounts.SetInt("status", 0);
  messaging_.AnswerQuery("pullMp", WithPayload(Bytes(accounts)));
  // The page's 下载 button fetches this file of the log-in's user.
  platform_.SetUserFile(SchoolPlatformServer::User().phone, kUserFileName, kUserFileText);
  KmtpTestServer::Greeting greeting;
  greeting.payload = TextMessage(kGreetingSender, options_.greeting);
  messaging_.SetGreeting(std::move(greeting));
  return true;
}

void DevServers::Stop() {
  files_.Stop();
  messaging_.Stop();
  platform_.Stop();
}

std::string DevServers::BaseUrl() const { return platform_.BaseUrl(); }

std::string DevServers::NaviUrl() const { return messaging_.NaviUrl(); }

std::string DevServers::UploadHost() const { return "127.0.0.1:" + std::to_string(files_.port()); }

}  // namespace KovoTest
