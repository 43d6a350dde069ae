#include "core/client/CSendFileCommand.h"

#include <functional>

#include "core/client/ArgumentRecords.h"
#include "core/client/KCloudClient.h"
#include "core/client/ListenerCall.h"
#include "core/client/Listeners.h"
#include "core/client/MediaCache.h"
#include "core/store/CMessageDatabase.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreUtil.h"
#include "core/transport/Transport.h"
#include "core/transport/TransportCodes.h"

namespace KovoCloud {

void CSendFileCommand::SetArgs(void* record) {
  auto* args = static_cast<CSendFileArgs*>(record);
  if (args == nullptr) return;
  localPath_ = args->localPath;
  targetId_ = args->targetId;
  category_ = args->category;
  mediaType_ = args->mediaType;
  length_ = args->length;
  listener_ = args->listener;
  data_ = std::move(args->data);
  senderId_ = args->senderId;
  messageId_ = args->messageId;
  delete args;
  fileTypeName_ = GetFileTypeName(mediaType_);
  cacheFileName_ = MakeCacheFileName(mediaType_);
  // A named upload's folder is its user's, whoever is signed in now.
  cachePath_ = BuildMediaCachePath(localPath_, senderId_.empty() ? userId_ : senderId_, category_,
                                   targetId_, mediaType_, cacheFileName_);
  resultText_ = cachePath_;
}

void CSendFileCommand::Encode() {
  if (phase_ == kTokenQuery && !senderId_.empty()) {
    switch (AttachSender(senderId_, messageId_, true)) {
      case SenderState::kHeld: return;  // encoded again once it may go on
      case SenderState::kOther: return RefuseForSender();
      case SenderState::kSignedIn: break;  // userId_ is the sender from here on
    }
  }
  if (phase_ == kUpload) {
    // The transport copies everything before its thread starts; from here
    // on the upload thread owns the command.
    UploadFile(uploadToken_.c_str(), cacheFileName_.c_str(), data_.data(),
               static_cast<uint64_t>(length_), fileTypeName_.c_str(), this);
    return;
  }
  CProtoMessage body = NewBody("com.kcloud.sdk.GetQNdownloadUrlInput");
  if (!body.IsValid()) return EndUnsent();
  body.SetInt("type", mediaType_);
  if (phase_ == kUrlQuery) body.SetText("key", cacheFileName_);
  SendAsQuery(phase_ == kTokenQuery ? "qnTkn" : "qnUrl", "", 0, false, body);
}

void CSendFileCommand::Error(int32_t code, const char* text) {
  if (phase_ != kUpload) return CCommand::Error(code, text);
  KV_CLOG_AS("Error", "BizCallback:upload %d, %s \n\n", code, text != nullptr ? text : "");
  status_ = code;
  Notify();  // sends the address query or deletes the command
}

void CSendFileCommand::Decode() {
  if (phase_ == kTokenQuery) {
    CProtoMessage answer = ParseAnswer("com.kcloud.sdk.GetQNupTokenOutput");
    if (answer.IsValid()) uploadToken_ = answer.GetText("token");
  } else if (phase_ == kUrlQuery) {
    CProtoMessage answer = ParseAnswer("com.kcloud.sdk.AddUnpushPeriodInput");
    std::string address = answer.IsValid() ? answer.GetText("startTime") : std::string();
    // Without an address the upload cannot be reported as done: the cache
    // path is no address a receiver could fetch.
    if (address.empty()) {
      addressMissing_ = true;
    } else {
      resultText_ = address;
    }
  }
}

void CSendFileCommand::Notify() {
  if (status_ == 0 && phase_ != kUrlQuery) {
    phase_ = phase_ == kTokenQuery ? kUpload : kUrlQuery;
    Encode();  // the next step; this thread is done with the command
    return;
  }
  if (status_ == 0 && addressMissing_) status_ = TransportCode::kNoPayload;
  if (status_ == 0) SaveFile();
  const std::string& text = phase_ == kUpload ? cachePath_ : resultText_;
  // What the listener throws must not keep the command from ending.
  if (listener_ != nullptr) {
    CallListener("upload", [&] { listener_->OnComplete(status_, text.c_str()); });
  }
  delete this;
}

void CSendFileCommand::RefuseForSender() {
  KV_CLOG("upload refused: the user it was made for is not signed in\n");
  status_ = TransportCode::kNoChannel;
  std::function<bool()> write;
  if (messageId_ > 0) {
    write = [messageId = messageId_] {
      return CMessageDatabase::GetInstance()->SetSendResult(messageId, 0);
    };
  }
  auto answer = [listener = listener_, status = status_, path = cachePath_] {
    if (listener != nullptr) listener->OnComplete(status, path.c_str());
  };
  if (client_ != nullptr) {
    client_->WriteSendResult(senderId_, messageId_, std::move(write), std::move(answer));
  } else {
    answer();
  }
  delete this;
}

void CSendFileCommand::OnProgress(int32_t percent) {
  if (listener_ != nullptr) CallListener("upload", [&] { listener_->OnProgress(percent); });
}

void CSendFileCommand::SaveFile() {
  cachePath_ = BuildMediaCachePath(localPath_, userId_, category_, targetId_, mediaType_,
                                   cacheFileName_);
  // The upload itself succeeded: a cache copy that cannot be written is only
  // logged, and the address is reported all the same.
  SaveCacheFile("SaveFile", cachePath_, data_.data(), static_cast<size_t>(length_));
}

}  // namespace KovoCloud
