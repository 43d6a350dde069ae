/*
 * Builds the serialized bodies a server would send (single down-stream messages, pull answers and
 * notifications) so that tests feed the client exactly the wire form it parses. Each builder loads
 * the client's own descriptor set into its schema environment once. New and Parse qualify a short
 * message name with the schema package, FillDown and the builders set fields by name, and Bytes
 * serializes the result.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/client/CSMsgSchema.h"
#include "core/client/ProtoEnv.h"

namespace KovoTest {

// Builds the bodies a server would send, with the client's own schema.
class BodyBuilder {
 public:
  using CProtoEnv = KovoCloud::CProtoEnv;
  using CProtoMessage = KovoCloud::CProtoMessage;

  // Every New and Parse on this builder relies on this registration having run first.
  BodyBuilder() {
    std::string error;
    env_.Register(KovoCloud::kCSMsgDescriptorSet, KovoCloud::kCSMsgDescriptorSetSize, &error);
  }
  CProtoMessage New(const char* shortName) {
    return env_.NewMessage(std::string(KovoCloud::kSchemaPackage) + shortName);
  }
  CProtoMessage Parse(const char* shortName, const std::string& bytes) {
    return env_.Parse(std::string(KovoCloud::kSchemaPackage) + shortName, bytes.data(),
                      bytes.size());
  }
  static std::string Bytes(const CProtoMessage& message) {
    std::string out;
    message.Serialize(&out);
    return out;
  }
  // An empty groupId leaves groupId unset, as for a private message; every other field is always
  // written, a status of 0 included.
  static void FillDown(CProtoMessage& m, const std::string& from, int type,
                       const std::string& groupId, const std::string& classname,
                       const std::string& content, int64_t dataTime, int64_t status) {
    m.SetText("fromUserId", from);
    m.SetInt("type", type);
    if (!groupId.empty()) m.SetText("groupId", groupId);
    m.SetText("classname", classname);
    m.SetText("content", content);
    m.SetInt("dataTime", dataTime);
    m.SetInt("status", status);
  }
  std::string Down(const std::string& from, int type, const std::string& groupId,
                   const std::string& classname, const std::string& content, int64_t dataTime,
                   int64_t status = 0) {
    CProtoMessage m = New("DownStreamMessage");
    FillDown(m, from, type, groupId, classname, content, dataTime, status);
    return Bytes(m);
  }
  // A pull answer (DownStreamMessages) of messages from "bob" or `from`.
  std::string Pull(int64_t syncTime, const std::vector<std::pair<std::string, int64_t>>& messages,
                   int type = 1, const std::string& group = {}, const std::string& from = "bob") {
    // Each pair becomes one entry of the repeated "list" field, content then dataTime; e.g.
    // {{"hi", 5}, {"yo", 6}} yields two KV:TxtMsg entries with times 5 and 6, both with the same
    // type, group and sender.
    CProtoMessage answer = New("DownStreamMessages");
    answer.SetInt("syncTime", syncTime);
    for (const auto& [content, time] : messages) {
      CProtoMessage entry = answer.AddMessage("list");
      FillDown(entry, from, type, group, "KV:TxtMsg", content, time, 0);
    }
    return Bytes(answer);
  }
  std::string Notify(int type, int64_t time, const std::string& chatRoomId = {}) {
    CProtoMessage m = New("NotifyMsg");
    m.SetInt("type", type);
    // A zero time and an empty chat room are left unset rather than written as defaults.
    if (time != 0) m.SetInt("time", time);
    if (!chatRoomId.empty()) m.SetText("chrmId", chatRoomId);
    return Bytes(m);
  }

 private:
  CProtoEnv env_;
};

}  // namespace KovoTest
