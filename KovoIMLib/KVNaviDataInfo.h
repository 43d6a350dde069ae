#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The navigation data the client library reads from the navigation
// service's XML reply. Made only by `decodeWithXmlString` and never changed
// afterwards, so one instance may be shared between threads.
class KVNaviDataInfo {
 public:
  // Longest location refresh interval, in seconds (one day): a longer one
  // in the reply is taken as this; a value below 1 drives no timer and
  // reads as 0.
  static constexpr int64_t kMaxLocationRefreshInterval = 86400;

  // The data of the reply, every property at its default where the reply
  // does not give it. Never none: a reply that does not parse (or declares
  // a DTD) gives an object at its defaults.
  static std::shared_ptr<const KVNaviDataInfo> decodeWithXmlString(const std::string& xml);

  std::optional<std::string> server;
  std::optional<std::string> uploadServer;
  std::optional<std::string> voipServer;
  bool isOpenLocation = false;
  // The integer members of "conversationTypes"; none when absent or not an
  // array.
  std::optional<std::vector<int64_t>> locationSupportConversationTypes;
  int64_t locationMaxParticipant = 0;
  int64_t locationRefreshInterval = 0;  // seconds
  int64_t locationDistanceFilter = 0;
  // Not filled from the reply: receipts stay off.
  bool isOpenMessageReceipt = false;
  std::optional<std::vector<std::string>> messageReceiptSupportConversationTypes;
};
