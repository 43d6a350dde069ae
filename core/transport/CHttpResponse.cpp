#include "core/transport/CHttpResponse.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/transport/CoreLog.h"

namespace KovoCloud {
namespace {

// The decimal digits starting exactly at `at` (0 without any), saturating:
// an absurd size must read as too large, never wrap.
int64_t LeadingNumber(const std::string& text, size_t at) {
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    if (value > (INT64_MAX - 9) / 10) return INT64_MAX;
    value = value * 10 + (text[at] - '0');
  }
  return value;
}

// The first run of decimal digits in `text`; -1 without one.
int64_t FirstNumber(const std::string& text) {
  size_t at = text.find_first_of("0123456789");
  return at == std::string::npos ? -1 : LeadingNumber(text, at);
}

}  // namespace

CHttpResponse::CHttpResponse(std::vector<uint8_t> cached) : cached_(std::move(cached)) {}

std::optional<std::string> CHttpResponse::GetHeader(const std::string& name) const {
  // Field names are case-insensitive in HTTP.
  for (const auto& [key, value] : headList_) {
    if (key.size() == name.size() && strncasecmp(key.c_str(), name.c_str(), key.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

CHttpResponse::AppendResult CHttpResponse::Append(const uint8_t* bytes, size_t count) {
  if (error_ != AppendResult::kOk || complete_) return error_;
  if (headersComplete_) return Fail(AppendBody(bytes, count));

  size_t taken = std::min(count, kMaxHeaderBytes - header_.size());
  header_.append(reinterpret_cast<const char*>(bytes), taken);
  size_t headerEnd = 0;
  AppendResult result = Parse(&headerEnd);
  if (result != AppendResult::kOk) return Fail(result);
  if (!headersComplete_) {
    if (header_.size() < kMaxHeaderBytes) return AppendResult::kOk;
    KV_TLOG("response headers longer than %zu bytes\n", kMaxHeaderBytes);
    return Fail(AppendResult::kHeadersTooLong);
  }
  if (body_ == nullptr) return AppendResult::kOk;  // nothing of this body is kept
  // Body bytes that came with the headers: the rest of the header buffer,
  // then whatever of this piece did not fit into it.
  result = AppendBody(reinterpret_cast<const uint8_t*>(header_.data()) + headerEnd,
                      header_.size() - headerEnd);
  if (result == AppendResult::kOk && taken < count) {
    result = AppendBody(bytes + taken, count - taken);
  }
  return Fail(result);
}

CHttpResponse::AppendResult CHttpResponse::Fail(AppendResult result) {
  error_ = result;
  return result;
}

CHttpResponse::AppendResult CHttpResponse::Parse(size_t* headerEnd) {
  if (header_.compare(0, 5, "HTTP/") != 0) {
    KV_TLOG("Parse error: response formats incorrect!\n");
    return AppendResult::kOk;
  }
  size_t space = header_.find(' ');
  if (space == std::string::npos) {
    KV_TLOG("Parse error: not found space character!\n");
    return AppendResult::kOk;
  }
  status_ = static_cast<int32_t>(std::min<int64_t>(LeadingNumber(header_, space + 1), INT32_MAX));
  size_t blank = header_.find("\r\n\r\n");
  if (blank == std::string::npos) {
    KV_TLOG("Parse error: not found CLRFs!\n");
    return AppendResult::kOk;
  }
  headersComplete_ = true;
  *headerEnd = blank + 4;

  size_t lineStart = header_.find("\r\n") + 2;
  while (lineStart < blank + 2) {
    size_t lineEnd = header_.find("\r\n", lineStart);
    size_t colon = header_.find(':', lineStart);
    if (colon != std::string::npos && colon < lineEnd) {
      std::string name = header_.substr(lineStart, colon - lineStart);
      size_t valueStart = std::min(colon + 2, lineEnd);
      headList_.emplace_back(std::move(name), header_.substr(valueStart, lineEnd - valueStart));
    }
    lineStart = lineEnd + 2;
  }

  std::optional<std::string> range = GetHeader("Content-Range");
  if (range) {
    size_t slash = range->find('/');
    totalLength_ = slash == std::string::npos ? 0 : LeadingNumber(*range, slash + 1);
  } else if (std::optional<std::string> length = GetHeader("Content-Length")) {
    totalLength_ = LeadingNumber(*length, 0);
  }
  return StartBody();
}

CHttpResponse::AppendResult CHttpResponse::StartBody() {
  // An error page is never part of a file, and without a total there is
  // nothing to size the body by: the caller reports both.
  if ((status_ != 200 && status_ != 206) || totalLength_ < 1) return AppendResult::kOk;
  if (totalLength_ > kMaxBodyBytes) return AppendResult::kTooLarge;
  int64_t cachedLength = static_cast<int64_t>(cached_.size());
  if (status_ == 206) {
    // Only a range that starts exactly where the cached bytes end can be
    // joined to them.
    std::optional<std::string> range = GetHeader("Content-Range");
    int64_t start = range ? FirstNumber(*range) : -1;
    if (start != cachedLength || cachedLength >= totalLength_) {
      KV_TLOG("range does not continue the cached %lld bytes\n",
              static_cast<long long>(cachedLength));
      return AppendResult::kRangeMismatch;
    }
  } else {
    // A 200 carries the whole file: the cached start is not needed.
    cachedLength = 0;
  }
  body_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(totalLength_) + 1]);
  if (body_ == nullptr) {
    KV_TLOG("m_pbData is NULL, malloc error.\n");
    return AppendResult::kNoMemory;
  }
  body_[static_cast<size_t>(totalLength_)] = 0;
  if (cachedLength > 0) std::memcpy(body_.get(), cached_.data(), cached_.size());
  cachedUsed_ = cachedLength;
  received_ = cachedLength;
  cached_.clear();
  cached_.shrink_to_fit();
  return AppendResult::kOk;
}

CHttpResponse::AppendResult CHttpResponse::AppendBody(const uint8_t* bytes, size_t count) {
  if (count == 0) return AppendResult::kOk;
  if (static_cast<uint64_t>(count) > static_cast<uint64_t>(totalLength_ - received_)) {
    KV_TLOG("server sent more than %lld bytes\n", static_cast<long long>(totalLength_));
    return AppendResult::kMoreThanDeclared;
  }
  std::memcpy(body_.get() + received_, bytes, count);
  received_ += static_cast<int64_t>(count);
  if (received_ >= totalLength_) complete_ = true;
  return AppendResult::kOk;
}

}  // namespace KovoCloud
