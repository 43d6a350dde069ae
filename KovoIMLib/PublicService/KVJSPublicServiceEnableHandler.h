#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/PublicService/KVJSPublicServiceHandler.h"

class KVPublicServiceDataSource;
class KVPublicServiceWebViewDelegate;

// The token handler of a page that has sent "config": "getToken" runs the
// consent step (the signed-in user's decision per public-service account,
// asked once through the data source and the authorization prompt) and
// then the token step (the user's details uploaded through the client
// library, whose answer is the token). Decisions are the user's own: they
// live in the user defaults under "kv_mp_auth_dict", in its member "users",
// keyed by user id, then by account type and id ("8sdj"): 1 agreed,
// 2 refused. A decision stored at the top level (as earlier versions
// stored them, for no user) stays there and counts for nobody. Without a
// signed-in user the decision is asked each time and stored for nobody. A
// decision taken while another user signed in is stored for the user who
// was asked, and nothing is uploaded.
//
// Main thread: every completion of the data source and the client library
// comes back to the main queue before it is used. A handler that has been
// replaced (released) answers nothing more; a decision made at the prompt
// is stored all the same. Answers reach only the document whose "config"
// made this handler.
class KVJSPublicServiceEnableHandler : public KVJSPublicServiceHandler,
                                       public std::enable_shared_from_this<KVJSPublicServiceEnableHandler> {
 public:
  // How the handlers reach the client library: its public-service data
  // source and its user-details upload (success gets the token; error the
  // code and a text). Both may answer on any thread.
  struct ClientServices {
    std::function<std::shared_ptr<KVPublicServiceDataSource>()> dataSource;
    std::function<void(const std::string& name, const std::string& data,
                       std::function<void(const std::string& token)> success,
                       std::function<void(int code, const std::string& text)> error)>
        uploadUserInfo;
    // The signed-in user's id; none while nobody is signed in.
    std::function<std::optional<std::string>()> currentUserId;
  };

  static constexpr char kConsentDefaultsKey[] = "kv_mp_auth_dict";
  // The member of the consent dictionary that holds each user's decisions.
  // No consent key can be it: those begin with a digit.
  static constexpr char kUsersMember[] = "users";
  enum Decision : int64_t { kUndecided = 0, kAgreed = 1, kRefused = 2 };

  // `document` is the page document whose "config" made the handler.
  KVJSPublicServiceEnableHandler(std::weak_ptr<KVPublicServiceWebViewDelegate> delegate, uint64_t document)
      : delegate_(std::move(delegate)), document_(document) {}

  void getToken(const std::string& callbackId) override;
  // Uploads the signed-in user's details for the decision of `user`: only
  // while `user` is still the one signed in when the details come.
  void getUserDetailInfoAndUploadForCallbackId(const std::string& callbackId,
                                               const std::optional<std::string>& user);

  uint64_t document() const { return document_; }

  // "<type><id>", the type in unsigned decimal.
  static std::string consentKey(uint64_t type, const std::string& publicServiceId);
  // "<type><id>", the type in signed decimal: the name the details are
  // uploaded under.
  static std::string uploadName(uint64_t type, const std::string& publicServiceId);
  // The user's decision stored under `key`, read from the user defaults now.
  static int64_t storedDecision(const std::string& userId, const std::string& key);
  // Stores the user's decision under `key` unless the user has one stored
  // already (a decision is final), keeping every other entry, and writes
  // the user defaults at once.
  static void storeDecision(const std::string& userId, const std::string& key, bool agreed);

  // The client library's services; tests may install their own (a member
  // left empty stays the client library's).
  static ClientServices clientServices();
  static void setClientServicesForTesting(ClientServices services);

 private:
  void answer(const std::string& callbackId, const std::string& status);

  std::weak_ptr<KVPublicServiceWebViewDelegate> delegate_;
  const uint64_t document_;
};
