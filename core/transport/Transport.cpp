#include "core/transport/Transport.h"

// Entry points not yet built answer with a failure so that callers can link.
namespace KovoCloud {
void UploadFile(const char*, const char*, const unsigned char*, uint64_t, const char*,
                IUpdownCallback* callback) {
  if (callback != nullptr) callback->Error(TransportCode::kNetUnavailable, "not built");
}
void DownloadFile(const char*, IUpdownCallback* callback) {
  if (callback != nullptr) callback->Error(TransportCode::kNetUnavailable, "not built");
}

}  // namespace KovoCloud
