#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/client/CCommand.h"
#include "core/transport/IUpdownCallback.h"

namespace KovoCloud {

class ImageListener;

// Uploads one media file in three steps driven by this one object: a QUERY
// "qnTkn" for an upload token, the HTTP upload (UploadFile) under a
// generated key, and a QUERY "qnUrl" for the file's address. After a
// success the bytes are also kept in the user's media cache under the key.
// The listener hears every progress report and one OnComplete: 0 with the
// address, or the failing step's code with the cache path.
//
// An upload whose arguments name the user it is made for is asked for,
// uploaded and cached only as that user: while a login is unanswered it
// waits for its answer (CHeldSends); when another user, or none, is signed
// in then, or it has waited as long as a login may take, it is refused with 30001 before anything is asked for, and the message it
// is for, in its own user's store only, reads failed before the listener
// hears (KCloudClient::WriteSendResult).
//
// Thread contract: SetArgs and the first Encode on the posting thread; the
// token answer (and the start of the upload) on the channel's work thread;
// progress, the upload result and the "qnUrl" request on the upload thread;
// the "qnUrl" answer and the completion on the work thread. Each step's send
// is the last use of the command on the thread that makes it.
class CSendFileCommand : public CCommand, public IUpdownCallback {
 public:
  // Both bases declare Error(int32_t, const char*): this one serves both.
  void Error(int32_t code, const char* text) override;
  void Encode() override;
  void Decode() override;
  void Notify() override;
  // Takes a CSendFileArgs (deleted here). SetSocket must come first: the
  // cache path needs the user id.
  void SetArgs(void* record) override;
  void OnProgress(int32_t percent) override;
  void OnDownloadData(int64_t, const unsigned char*) override {}

  // Copies the uploaded bytes into the cache path, built afresh.
  void SaveFile();

 private:
  enum Phase : int32_t { kTokenQuery = 0, kUpload = 1, kUrlQuery = 2 };

  // Ends an upload refused as not its user's; deletes the command.
  void RefuseForSender();

  std::string targetId_;
  int32_t category_ = 0;
  int32_t mediaType_ = 0;
  std::vector<uint8_t> data_;
  int64_t length_ = 0;
  ImageListener* listener_ = nullptr;
  std::string uploadToken_;
  std::string fileTypeName_;
  std::string cacheFileName_;  // also the upload key
  std::string cachePath_;
  std::string resultText_;  // the cache path, then the address from "qnUrl"
  bool addressMissing_ = false;  // the "qnUrl" answer named no address
  std::string localPath_;
  int32_t phase_ = kTokenQuery;
  std::string senderId_;  // named by the arguments; empty: not named
  int64_t messageId_ = 0;
};

}  // namespace KovoCloud
