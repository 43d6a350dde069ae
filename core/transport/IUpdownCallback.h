#pragma once

#include <cstdint>

namespace KovoCloud {

// Progress and result of one file transfer (UploadFile, DownloadFile). All
// calls run on the transfer's own thread: OnProgress any number of times,
// then, for a download that succeeded, OnDownloadData once with the whole
// body, and last Error exactly once. Error is the result and ends the
// transfer: code 0 with "success" (upload) or "ok" (download), any other
// code with its text. The callback may delete itself inside Error.
class IUpdownCallback {
 public:
  IUpdownCallback() = default;
  virtual ~IUpdownCallback() = default;

  // Percent done, 1 to 100.
  virtual void OnProgress(int32_t percent) = 0;
  virtual void Error(int32_t code, const char* text) = 0;
  // The downloaded body; the bytes are valid only during the call.
  virtual void OnDownloadData(int64_t length, const unsigned char* data) = 0;
};

}  // namespace KovoCloud
