#include "core/transport/Transport.h"

// Entry points not yet built answer with a failure so that callers can link.
namespace KovoCloud {
namespace {
PublishCallback g_publish = nullptr;
ExceptionCallback g_exception = nullptr;
NaviDataCallback g_navi = nullptr;
}  // namespace

bool SetPublishCallback(PublishCallback callback) {
  g_publish = callback;
  return true;
}
bool SetExceptionCallback(ExceptionCallback callback) {
  g_exception = callback;
  return true;
}
void SetNaviDataCallback(NaviDataCallback callback) { g_navi = callback; }

CWork* CreateAChannel(const char*, const char*, const char*, const char*, const char*,
                      ICallback* callback) {
  if (callback != nullptr) callback->Error(TransportCode::kNoSocket, "failed to create socket");
  return nullptr;
}
void DestroyChannel(int32_t) {}
void SendPublish(CWork*, const char*, const char*, int32_t, bool, const unsigned char*, uint64_t,
                 ICallback* callback) {
  if (callback != nullptr) callback->Error(TransportCode::kNoChannel, "");
}
void SendQuery(CWork*, const char*, const char*, int32_t, bool, const unsigned char*, uint64_t,
               ICallback* callback) {
  if (callback != nullptr) callback->Error(TransportCode::kNoChannel, "");
}
void NotifyEnvironmentChange(CWork*, int32_t, const char*, int32_t, ICallback* callback) {
  if (callback != nullptr) callback->Error(TransportCode::kNoChannel, "channel was freed!");
}
void SetDevInfo(const char*, const char*, const char*, const char*, const char*) {}
void UploadFile(const char*, const char*, const unsigned char*, uint64_t, const char*,
                IUpdownCallback* callback) {
  if (callback != nullptr) callback->Error(TransportCode::kNetUnavailable, "not built");
}
void DownloadFile(const char*, IUpdownCallback* callback) {
  if (callback != nullptr) callback->Error(TransportCode::kNetUnavailable, "not built");
}

}  // namespace KovoCloud
