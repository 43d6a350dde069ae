#pragma once

// The client core for fuzz targets: a stand-in transport that answers the
// core's requests at once as the target decides, the process's one client
// over it, and the readers a target's listeners use to touch what the core
// hands them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/client/ClientTransport.h"

namespace KovoCloud {
class KCloudClient;
class MessageListener;
struct CDataBuffer;
struct CMessageRecord;
}  // namespace KovoCloud

namespace fuzz {

// The user every fuzzed client signs in as.
inline constexpr const char* kFuzzUser = "fuzzuser";

// A query's answer as the channel hands it to the command: the payload, then
// the status with the server time. An empty payload ends the command as the
// channel does for an answer without one (32001).
struct QueryAnswer {
  int32_t status = 0;
  std::string payload;
};

// A channel opens at once for kFuzzUser; a publish times out; a query gets
// what the answer function gives for its method, at once, on the thread
// that sends it (a time-out when it gives none).
class AnsweringTransport : public KovoCloud::TransportPort {
 public:
  using AnswerFunction = std::function<std::optional<QueryAnswer>(const std::string& method)>;

  explicit AnsweringTransport(AnswerFunction answer) : answer_(std::move(answer)) {}

  KovoCloud::CWork* CreateAChannel(const char*, const char*, const char*, const char*, const char*,
                                   KovoCloud::ICallback* callback) override;
  void DestroyChannel(int32_t) override {}
  void SendPublish(KovoCloud::CWork*, const char*, const char*, int32_t, bool, const unsigned char*,
                   uint64_t, KovoCloud::ICallback* callback) override;
  void SendQuery(KovoCloud::CWork*, const char* method, const char*, int32_t, bool,
                 const unsigned char*, uint64_t, KovoCloud::ICallback* callback) override;
  void NotifyEnvironmentChange(KovoCloud::CWork*, int32_t, const char*, int32_t,
                               KovoCloud::ICallback* callback) override;
  void SetDevInfo(const char*, const char*, const char*, const char*, const char*) override {}

 private:
  AnswerFunction answer_;
};

// The core's sleeps through its seam: the pauses between the deliveries of
// a pull pass at once, every other sleep lasts at most 20 ms.
void ShortenSleeps();

// Made on the first call, for the life of the process: a client in a new
// scratch folder named after `name`, with no worker, storing or delivery
// thread (what it receives is stored and delivered before the call that
// received it returns), over `transport` (kept), "KV:TxtMsg" stored and
// counted, signed in as kFuzzUser with its store open, sleeps shortened.
// Nothing is logged.
KovoCloud::KCloudClient* InlineClient(const char* name, AnsweringTransport* transport,
                                      KovoCloud::MessageListener* messages);

// Reads every byte of the text and its terminating NUL, as the client
// library does: a sanitizer catches a text shorter than its length.
void TouchText(const KovoCloud::CDataBuffer& text);
void TouchText(const char* text);
void TouchRecord(const KovoCloud::CMessageRecord& record);

}  // namespace fuzz
