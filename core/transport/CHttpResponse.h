#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KovoCloud {

// The response of one file download, fed piece by piece as it arrives. It
// keeps the header lines in arrival order and the body in one array of the
// announced total length, allocated once when the headers are complete.
// Used by the download thread only.
class CHttpResponse {
 public:
  // Response headers beyond this are refused: the transfer fails at once
  // instead of waiting for the receive time-out.
  static constexpr size_t kMaxHeaderBytes = 4096;
  // A peer cannot make us allocate more than this for one body.
  static constexpr int64_t kMaxBodyBytes = int64_t{256} * 1024 * 1024;

  enum class AppendResult {
    kOk,
    kHeadersTooLong,    // no blank line within kMaxHeaderBytes
    kMoreThanDeclared,  // more body bytes than the total length
    kRangeMismatch,     // 206 that does not continue the cached bytes
    kTooLarge,          // total length above kMaxBodyBytes
    kNoMemory,          // the body array could not be allocated
  };

  // `cached`: the bytes of an interrupted download to put in front of a
  // partial (206) body; dropped when the server sends the whole file.
  explicit CHttpResponse(std::vector<uint8_t> cached = {});

  // Takes the next received piece. After an error the response takes no
  // more bytes.
  [[nodiscard]] AppendResult Append(const uint8_t* bytes, size_t count);

  int32_t GetStatus() const { return status_; }
  bool HeadersComplete() const { return headersComplete_; }
  bool IsComplete() const { return complete_; }
  // Announced size of the whole file; 0 when unknown.
  int64_t GetTotalLength() const { return totalLength_; }
  // Body bytes held, cached ones included.
  int64_t GetReceived() const { return received_; }
  // Null until the headers are complete with a usable total of a 200 or
  // 206 response; then totalLength + 1 bytes, the last one zero.
  const uint8_t* GetBody() const { return body_.get(); }
  // The cached bytes that count as part of the body.
  int64_t GetCachedLength() const { return cachedUsed_; }
  // The value of the first header of this name, in any case.
  std::optional<std::string> GetHeader(const std::string& name) const;

 private:
  AppendResult Parse(size_t* headerEnd);
  AppendResult StartBody();
  AppendResult AppendBody(const uint8_t* bytes, size_t count);
  AppendResult Fail(AppendResult result);

  int32_t status_ = 0;
  std::string header_;  // raw header bytes, at most kMaxHeaderBytes
  std::vector<std::pair<std::string, std::string>> headList_;
  std::unique_ptr<uint8_t[]> body_;
  int64_t received_ = 0;
  int64_t totalLength_ = 0;
  bool headersComplete_ = false;
  bool complete_ = false;
  AppendResult error_ = AppendResult::kOk;  // the first error; no bytes are taken after it
  std::vector<uint8_t> cached_;
  int64_t cachedUsed_ = 0;
};

}  // namespace KovoCloud
