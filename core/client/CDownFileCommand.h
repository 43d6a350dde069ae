#pragma once

#include <cstdint>
#include <string>

#include "core/client/CCommand.h"
#include "core/transport/CThread.h"
#include "core/transport/IUpdownCallback.h"

namespace KovoCloud {

class ImageListener;

// Fetches one media URL into the user's media cache, from a thread of its
// own: a file already in the cache is reported at once, anything else is
// downloaded (DownloadFile) and stored whole. The listener hears the
// download's progress and one OnComplete: 0 with the local path, or the
// failure code with its text. A download whose file cannot be stored is a
// failure.
//
// Thread contract: SetArgs on the posting thread; Encode starts the
// command's thread, which decides in Run and acts in OnExit; a download
// then reports on the transport's download thread, which ends the command.
// Once the download is started, the command's thread never touches it again.
class CDownFileCommand : public CCommand, public IUpdownCallback, public CThread {
 public:
  void Error(int32_t code, const char* text) override;
  void Encode() override;
  void Decode() override {}
  void Notify() override;
  // Takes a CDownFileArgs (deleted here), after SetSocket.
  void SetArgs(void* record) override;
  void OnProgress(int32_t percent) override;
  void OnDownloadData(int64_t length, const unsigned char* data) override;

 protected:
  int32_t Run() override;
  int32_t OnExit() override;

 private:
  std::string targetId_;
  int32_t category_ = 0;
  int32_t mediaType_ = 0;
  std::string url_;
  std::string fileName_;
  std::string cachePath_;  // the result text once the command ends
  std::string localPath_;
  bool alreadyCached_ = false;
  bool saved_ = false;  // the downloaded bytes are in the cache
  ImageListener* listener_ = nullptr;
};

}  // namespace KovoCloud
