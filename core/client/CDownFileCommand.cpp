#include "core/client/CDownFileCommand.h"

#include "core/client/ArgumentRecords.h"
#include "core/client/KCloudClient.h"
#include "core/client/Listeners.h"
#include "core/client/MediaCache.h"
#include "core/store/Schema.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"
#include "core/transport/CoreUtil.h"
#include "core/transport/Transport.h"

namespace KovoCloud {
namespace {
// A download that cannot end in the cache is a failed transfer.
constexpr char kNotSaved[] = "media cache file not saved";
}  // namespace

void CDownFileCommand::SetArgs(void* record) {
  auto* args = static_cast<CDownFileArgs*>(record);
  if (args == nullptr) return;
  localPath_ = args->localPath;
  targetId_ = args->targetId;
  category_ = args->category;
  mediaType_ = args->mediaType;
  url_ = args->url;
  listener_ = args->listener;
  fileName_ = FileNameFromUrl(url_);
  cachePath_ = BuildMediaCachePath(localPath_, userId_, category_, targetId_, mediaType_,
                                   fileName_);
  delete args;
}

void CDownFileCommand::Encode() {
  alreadyCached_ = false;
  if (Start() != 0) {
    KV_CLOG("download thread not started [%d]\n", error());
    Error(TransportCode::kNetUnavailable, "could not start the download thread");
  }
}

int32_t CDownFileCommand::Run() {
  alreadyCached_ = !cachePath_.empty() && IsFileExist(cachePath_);
  return 0;
}

int32_t CDownFileCommand::OnExit() {
  if (alreadyCached_) {
    Notify();
    return 0;
  }
  if (cachePath_.empty()) {
    // Nowhere to keep the file: fetching it could only end in a failure.
    Error(TransportCode::kNetUnavailable, kNotSaved);
    return 0;
  }
  // Started last: the download thread may end and delete the command at
  // any moment after this call begins.
  const std::string url = url_;
  DownloadFile(url.c_str(), this);
  return 0;
}

void CDownFileCommand::OnProgress(int32_t percent) {
  if (listener_ != nullptr) listener_->OnProgress(percent);
}

void CDownFileCommand::OnDownloadData(int64_t length, const unsigned char* data) {
  saved_ = length >= 0 && SaveCacheFile("SaveFile", cachePath_, data, static_cast<size_t>(length));
}

void CDownFileCommand::Error(int32_t code, const char* text) {
  const std::string message = text != nullptr ? text : "";
  int64_t seconds = code == 0 ? StringToLong(message) : 0;
  if (seconds > 0 && client_ != nullptr) {
    int64_t now = GetTimeMs();
    client_->SetTimeDelta(now - (seconds * 1000 + now % 1000));
  }
  if (code == 0 && !saved_) {
    code = TransportCode::kNetUnavailable;
    cachePath_ = kNotSaved;
  } else if (code != 0) {
    // Files are stored whole by rename: a failed download left nothing at
    // the cache path, and a file there belongs to another download.
    cachePath_ = message;
  }
  status_ = code;
  Notify();
}

void CDownFileCommand::Notify() {
  if (listener_ != nullptr) listener_->OnComplete(alreadyCached_ ? 0 : status_, cachePath_.c_str());
  delete this;
}

}  // namespace KovoCloud
