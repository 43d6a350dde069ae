#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/KVConnectionStatus.h"
#include "core/client/Listeners.h"

class KVMessage;
class KVUploadImageStatusListener;

// The adapter of one image upload: reports progress by message id and, once
// the upload has an address, sends the message with the uploaded image's
// address. Fed by the core (SendFileWithUrl), or by the application through
// a KVUploadImageStatusListener whose callbacks share this adapter.
//
// The message goes out as the user it was made for (its sender when the
// adapter is made): should another user sign in before the upload ends, the
// core refuses it with 30001.
//
// Only the first completion counts: later progress and completions do
// nothing, so an application that reports again after the end is harmless.
// Progress and completion run on whichever thread reports them.
class KVUploadFileListener final : public KovoCloud::ImageListener,
                                   public std::enable_shared_from_this<KVUploadFileListener> {
 public:
  using Progress = std::function<void(int32_t percent, int64_t messageId)>;
  using Success = std::function<void(int64_t messageId)>;
  using Error = std::function<void(KVErrorCode code, int64_t messageId)>;

  struct Fields {
    std::shared_ptr<KVMessage> message;
    std::string targetId;
    std::optional<std::string> pushContent;
    std::optional<std::string> pushData;
    uint64_t conversationType = 0;
    Progress progress;
    Success success;
    Error error;
  };

  // For the core's SendFileWithUrl: the adapter owns itself until its
  // completion, the core's one result.
  static KovoCloud::ImageListener* makeForCore(Fields fields);

  // For an upload the application makes: the status holder's three
  // callbacks share the adapter; it lives as long as the application keeps
  // the holder. The holder is only referred to weakly from here.
  static std::shared_ptr<KVUploadImageStatusListener> makeStatusHolder(Fields fields);

  void OnProgress(int32_t percent) override;
  void OnComplete(int32_t status, const char* text) override;

  ~KVUploadFileListener() override = default;

 private:
  explicit KVUploadFileListener(Fields fields);

  // Sends the message with the uploaded image's address.
  void sendUploaded(const std::string& url);

  Fields fields_;
  // The message's sender when it was stored; the application may change
  // the message object it is handed meanwhile.
  const std::optional<std::string> senderUserId_;
  std::weak_ptr<KVUploadImageStatusListener> uploadStatusListener_;
  // Set while the core holds the adapter; given up by the completion.
  std::shared_ptr<KVUploadFileListener> self_;
  std::atomic<bool> done_{false};
};
