#pragma once

#include <cstdint>
#include <string>

#include "core/transport/Transport.h"

namespace KovoCloud {

// Process-wide values of the transport, each safe to read from any thread.

PublishCallback GetPublishCallback();
ExceptionCallback GetExceptionCallback();
NaviDataCallback GetNaviDataCallback();
ReceivePassCallback GetReceivePassCallback();
// Calls the status callback when it is set.
void NotifyStatus(int32_t code, const char* text);

// Folder of the navigation, address and partial-download cache files; empty
// until a channel was created with a path.
std::string GetLocalPath();
void SetLocalPath(const std::string& path);

// The upload server named by the navigation data (initially the default
// upload host setting, port 80 unless the setting carries one).
struct UploadServer {
  std::string host;
  int32_t port = 80;
};
UploadServer GetUploadServer();
void SetUploadServer(const std::string& host, int32_t port);

}  // namespace KovoCloud
