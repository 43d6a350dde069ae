#pragma once

#include <cstdint>
#include <string>

#include "core/client/CCommand.h"

namespace KovoCloud {

class AccountListener;
class CreateDiscussionListener;
class HistoryMessageListener;
class PublishAckListener;
class TokenListener;

// Server history, public-service accounts and the user's own data. Each
// command sends one QUERY with QoS 1, decodes the answer where there is one,
// writes the store where noted, tells its listener once (when one is set)
// and deletes itself. Encode runs on the posting thread; the answer and the
// listener call on the channel's work thread.

// A conversation's messages from the server ("qryPMsg", "qryDMsg",
// "qryGMsg", "qryCMsg" or "qrySMsg" by category). Nothing is stored; every
// failure is reported as 33007.
class CHistoryCommand : public CCommand {
 public:
  ~CHistoryCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override;
  void Notify() override;
  void SetArgs(void* record) override;  // a CHistoryArgs

  static const char* MethodFor(int32_t category);

 private:
  std::string targetId_;
  int32_t category_ = 0;
  int64_t recordTime_ = 0;
  int32_t rowCount_ = 0;
  std::string ownUserId_;
  HistoryMessageListener* listener_ = nullptr;
};

// Follows or unfollows a public-service account; the store gains the
// account, or loses it with its conversation and messages, on success.
class CSubscribeCommand : public CCommand {
 public:
  ~CSubscribeCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override;
  void Notify() override;
  void SetArgs(void* record) override;  // a CSubscribeArgs

 private:
  std::string accountId_;
  int32_t category_ = 0;
  std::string method_;
  bool subscribe_ = false;
  PublishAckListener* listener_ = nullptr;
};

// Searches public-service accounts ("schMp"); nothing is stored.
class CSearchAccountCommand : public CCommand {
 public:
  ~CSearchAccountCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override;
  void Notify() override;
  void SetArgs(void* record) override;  // a CSearchAccountArgs

  // The request's kind-and-search mask: business type 0 both kinds, 1 the
  // "mc" kind, anything else the other kind; search type 0 or not.
  static int32_t SearchMask(int32_t businessType, int32_t searchType);

 private:
  std::string key_;
  int32_t businessType_ = 0;
  int32_t searchType_ = 0;
  AccountListener* listener_ = nullptr;
};

// Uploads the user's data text ("SuExtend").
class CUploadUserDataCommand : public CCommand {
 public:
  ~CUploadUserDataCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override {}
  void Notify() override;
  void SetArgs(void* record) override;  // a CUploadUserDataArgs

 private:
  std::string data_;
  PublishAckListener* listener_ = nullptr;
};

// Downloads the user's data text ("GuExtend"); "" when the server has none.
class CDownloadUserDataCommand : public CCommand {
 public:
  ~CDownloadUserDataCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override;
  void Notify() override;
  void SetArgs(void* record) override;  // a CDownloadUserDataArgs

 private:
  std::string userData_;
  CreateDiscussionListener* listener_ = nullptr;
};

// Uploads the user's name and data ("upUExt") or asks for a sign-on token
// for the name ("ssoToken"); the listener hears the answer's token.
class CUploadUserInfoCommand : public CCommand {
 public:
  ~CUploadUserInfoCommand() override { listener_ = nullptr; }
  void Encode() override;
  void Decode() override;
  void Notify() override;
  void SetArgs(void* record) override;  // a CUploadUserInfoArgs

 private:
  std::string name_;
  std::string data_;
  std::string token_;
  bool asUserInfo_ = false;
  TokenListener* listener_ = nullptr;
};

}  // namespace KovoCloud
