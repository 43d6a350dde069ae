/*
 * Runs a page's "getToken" in two steps on the main queue: a consent step keyed by the signed-in
 * user and the account's type and id, then a details step that uploads the user's details and
 * answers with the returned token. getToken checks the page, the account and the stored decision,
 * then asks the data source whether consent is needed and, if it is, shows the delegate's
 * authorization prompt. getUserDetailInfoAndUploadForCallbackId fetches the details, checks that
 * the user is unchanged and uploads them. Every asynchronous completion is wrapped by OnceOnMain
 * and holds the handler weakly, so a released handler stops answering. Client services come from
 * the client library unless tests install replacements under a shared mutex.
 */
#include "KovoIMLib/PublicService/KVJSPublicServiceEnableHandler.h"

#include <atomic>
#include <mutex>
#include <type_traits>

#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "KovoIMLib/PublicService/KVPublicServiceDataSource.h"
#include "KovoIMLib/PublicService/KVPublicServiceWebViewDelegate.h"
#include "platform/DispatchQueue.h"
#include "platform/Json.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {

// Allocated once and never freed, so the mutex stays usable during static destruction at exit.
std::mutex& ServicesMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Installed by tests; none: the client library's.
std::optional<KVJSPublicServiceEnableHandler::ClientServices>& TestServices() {
  // Guarded by ServicesMutex; read in clientServices and written in setClientServicesForTesting.
  static auto* services = new std::optional<KVJSPublicServiceEnableHandler::ClientServices>;
  return *services;
}

// Each member reaches the client singleton when it is called, not when the services are built.
KVJSPublicServiceEnableHandler::ClientServices ClientLibraryServices() {
  KVJSPublicServiceEnableHandler::ClientServices services;
  services.dataSource = [] { return KVIMClient::sharedKVIMClient().publicServiceDataSource(); };
  services.uploadUserInfo = [](const std::string& name, const std::string& data,
                               std::function<void(const std::string&)> success,
                               std::function<void(int, const std::string&)> error) {
    KVIMClient::sharedKVIMClient().uploadUserInfoWithName(name, data, std::move(success), std::move(error));
  };
  services.currentUserId = []() -> std::optional<std::string> {
    std::shared_ptr<KVUserInfo> user = KVIMClient::sharedKVIMClient().currentUserInfo();
    // A missing user, a missing id or an empty id all count as nobody signed in.
    if (!user || !user->userId || user->userId->empty()) return std::nullopt;
    return user->userId;
  };
  return services;
}

std::optional<std::string> SignedInUser(const KVJSPublicServiceEnableHandler::ClientServices& services) {
  // An unset currentUserId also means nobody is signed in.
  return services.currentUserId ? services.currentUserId() : std::nullopt;
}

// Wraps a completion that others call: its first call, and only that,
// runs `block` on the main queue.
template <typename... Args>
std::function<void(Args...)> OnceOnMain(std::type_identity_t<std::function<void(Args...)>> block) {
  // Shared by every copy of the returned function, so the copies count as one completion.
  auto called = std::make_shared<std::atomic<bool>>(false);
  return [called, block = std::move(block)](Args... args) {
    // The atomic exchange lets exactly one call through even when threads race; later calls return
    // at once.
    if (called->exchange(true)) return;
    // The arguments are copied into the task, and the block runs later on the main queue even when
    // the caller is already on it.
    kovo::DispatchQueue::main().async([block, args...] { block(args...); });
  };
}

}  // namespace

KVJSPublicServiceEnableHandler::ClientServices KVJSPublicServiceEnableHandler::clientServices() {
  ClientServices services = ClientLibraryServices();
  // The lock covers only the read of the test services.
  std::lock_guard<std::mutex> lock(ServicesMutex());
  if (TestServices() && TestServices()->dataSource) services.dataSource = TestServices()->dataSource;
  if (TestServices() && TestServices()->uploadUserInfo) services.uploadUserInfo = TestServices()->uploadUserInfo;
  if (TestServices() && TestServices()->currentUserId) services.currentUserId = TestServices()->currentUserId;
  return services;
}

void KVJSPublicServiceEnableHandler::setClientServicesForTesting(ClientServices services) {
  std::lock_guard<std::mutex> lock(ServicesMutex());
  // Installing services with every member empty removes the test services instead, so all three
  // members become the client library's again.
  if (services.dataSource || services.uploadUserInfo || services.currentUserId) {
    TestServices() = std::move(services);
  } else {
    TestServices().reset();
  }
}

std::string KVJSPublicServiceEnableHandler::consentKey(uint64_t type, const std::string& publicServiceId) {
  // For example, type 3 and id "abc" give "3abc".
  return std::to_string(type) + publicServiceId;
}

std::string KVJSPublicServiceEnableHandler::uploadName(uint64_t type, const std::string& publicServiceId) {
  // Differs from consentKey only for types above INT64_MAX: type 18446744073709551615 is uploaded
  // as "-1" plus the id but keyed as "18446744073709551615" plus the id.
  return std::to_string(static_cast<int64_t>(type)) + publicServiceId;
}

int64_t KVJSPublicServiceEnableHandler::storedDecision(const std::string& userId, const std::string& key) {
  std::optional<kovo::Json> decisions = kovo::UserDefaults::standard().objectForKey(kConsentDefaultsKey);
  // No stored dictionary, no users member, no entry for the user or no entry for the key all give
  // kUndecided.
  if (!decisions) return kUndecided;
  const kovo::Json* users = kovo::JsonValue::member(*decisions, kUsersMember);
  const kovo::Json* own = users ? kovo::JsonValue::member(*users, userId.c_str()) : nullptr;
  const kovo::Json* decision = own ? kovo::JsonValue::member(*own, key.c_str()) : nullptr;
  return decision ? kovo::JsonValue::longLongValue(*decision) : kUndecided;
}

void KVJSPublicServiceEnableHandler::storeDecision(const std::string& userId, const std::string& key,
                                                   bool agreed) {
  kovo::UserDefaults& defaults = kovo::UserDefaults::standard();
  // Read now, not when the question was asked: decisions for other
  // accounts and users may have been stored meanwhile.
  std::optional<kovo::Json> stored = defaults.objectForKey(kConsentDefaultsKey);
  // A stored value that is not an object is replaced, and so is a users member or a user entry
  // that is not an object.
  kovo::Json decisions = stored && stored->is_object() ? *stored : kovo::Json::object();
  kovo::Json& users = decisions[kUsersMember];
  if (!users.is_object()) users = kovo::Json::object();
  kovo::Json& own = users[userId];
  if (!own.is_object()) own = kovo::Json::object();
  const kovo::Json* earlier = kovo::JsonValue::member(own, key.c_str());
  // The first decision wins: with 2 (refused) already stored, a later agreement leaves 2; only a
  // missing entry or a 0 is overwritten.
  if (earlier && kovo::JsonValue::longLongValue(*earlier) != kUndecided) return;
  own[key] = static_cast<int64_t>(agreed ? kAgreed : kRefused);
  defaults.setObject(kConsentDefaultsKey, std::move(decisions));
  defaults.synchronize();
}

// Answers with a status only, tied to the document that made this handler; does nothing once the
// delegate is gone.
void KVJSPublicServiceEnableHandler::answer(const std::string& callbackId, const std::string& status) {
  std::shared_ptr<KVPublicServiceWebViewDelegate> delegate = delegate_.lock();
  if (!delegate) return;
  delegate->sendResultEventWithCallbackId(callbackId, kovo::Json{{"status", status}}, true, document_);
}

void KVJSPublicServiceEnableHandler::getToken(const std::string& callbackId) {
  std::shared_ptr<KVPublicServiceWebViewDelegate> delegate = delegate_.lock();
  if (!delegate) return;
  // A handler made by an earlier page's "config" must not answer for the page now shown, so it
  // answers an error.
  if (delegate->currentDocument() != document_) {
    KV_LOG("getToken %s refused: \"config\" came from another page", callbackId.c_str());
    answer(callbackId, "error");
    return;
  }
  const uint64_t type = delegate->getPublicServiceType();
  const std::string publicServiceId = delegate->getPublicServiceId();
  if (publicServiceId.empty()) {
    KV_LOG("getToken %s refused: the page belongs to no public-service account", callbackId.c_str());
    answer(callbackId, "error");
    return;
  }
  ClientServices services = clientServices();
  // The decision is the signed-in user's; nobody's without one.
  const std::optional<std::string> user = SignedInUser(services);
  const std::string key = consentKey(type, publicServiceId);
  // Without a signed-in user the decision is always kUndecided, so consent is asked again each
  // time.
  const int64_t decision = user ? storedDecision(*user, key) : kUndecided;
  if (decision == kAgreed) {
    getUserDetailInfoAndUploadForCallbackId(callbackId, user);
    return;
  }
  // Any stored value other than 0 or 1 counts as a refusal, answered with code -1 and a message.
  if (decision != kUndecided) {
    delegate->sendResultEventWithCallbackId(
        callbackId, kovo::Json{{"status", "error"}, {"data", {{"code", -1}, {"msg", "用户不同意"}}}}, true,
        document_);
    return;
  }
  std::shared_ptr<KVPublicServiceDataSource> dataSource = services.dataSource ? services.dataSource() : nullptr;
  // Without a data source the consent question cannot be asked; the details step finds no source
  // either and answers the error.
  if (!dataSource) {
    getUserDetailInfoAndUploadForCallbackId(callbackId, user);  // answers the missing data source
    return;
  }
  std::weak_ptr<KVJSPublicServiceEnableHandler> weak = weak_from_this();
  // The answer may come on any thread and more than once; OnceOnMain keeps only the first and
  // brings it to the main queue.
  dataSource->isNeedAuthorizationForPublicServiceType(
      type, publicServiceId, delegate->getPublicServiceName(),
      OnceOnMain<bool>([weak, callbackId, key, user](bool needed) {
        std::shared_ptr<KVJSPublicServiceEnableHandler> self = weak.lock();
        if (!self) return;
        // When no authorization is needed, nothing is stored and the details step runs straight
        // away.
        if (!needed) {
          self->getUserDetailInfoAndUploadForCallbackId(callbackId, user);
          return;
        }
        std::shared_ptr<KVPublicServiceWebViewDelegate> delegate = self->delegate_.lock();
        if (!delegate) return;
        delegate->presentAuthorizationViewControllerWithResult(
            OnceOnMain<bool>([weak, callbackId, key, user](bool agreed) {
              // Stored before the handler is checked, so a decision made after the handler was
              // replaced still counts; nothing is stored when nobody was signed in.
              if (user) storeDecision(*user, key, agreed);
              std::shared_ptr<KVJSPublicServiceEnableHandler> self = weak.lock();
              if (!self) return;
              if (agreed) {
                self->getUserDetailInfoAndUploadForCallbackId(callbackId, user);
              } else {
                self->answer(callbackId, "error");
              }
            }));
      }));
}

void KVJSPublicServiceEnableHandler::getUserDetailInfoAndUploadForCallbackId(
    const std::string& callbackId, const std::optional<std::string>& user) {
  // The services are fetched afresh because this step is also entered from completions that run
  // later.
  ClientServices services = clientServices();
  std::shared_ptr<KVPublicServiceDataSource> dataSource = services.dataSource ? services.dataSource() : nullptr;
  if (!dataSource) {
    KV_LOG("getToken %s: no public-service data source gives the user's details", callbackId.c_str());
    answer(callbackId, "error");
    return;
  }
  std::weak_ptr<KVJSPublicServiceEnableHandler> weak = weak_from_this();
  dataSource->getCurrentUserDetailInfoWithCompletion(OnceOnMain<std::optional<kovo::Json>>(
      [weak, callbackId, services, user](std::optional<kovo::Json> details) {
        std::shared_ptr<KVJSPublicServiceEnableHandler> self = weak.lock();
        if (!self) return;
        std::shared_ptr<KVPublicServiceWebViewDelegate> delegate = self->delegate_.lock();
        if (!delegate) return;
        // Compares the user the decision was for with whoever is signed in now: "a" against "b"
        // refuses, while nobody against nobody goes ahead.
        if (user != SignedInUser(services)) {
          // Another user signed in since the decision (a prompt shown, the
          // details looked up): their details never go out on it.
          KV_LOG("getToken %s: the user changed since consent was given", callbackId.c_str());
          self->answer(callbackId, "error");
          return;
        }
        std::optional<std::string> data;
        // Absent or null details give no text and an error answer; anything else is sent as its
        // JSON text.
        if (details && !details->is_null()) data = kovo::JsonText::dump(*details);
        if (!data) {
          KV_LOG("getToken %s: no user details", callbackId.c_str());
          self->answer(callbackId, "error");
          return;
        }
        if (!services.uploadUserInfo) {
          self->answer(callbackId, "error");
          return;
        }
        // The upload name uses the account type and id the delegate reports now, not those read
        // when getToken began.
        services.uploadUserInfo(
            uploadName(delegate->getPublicServiceType(), delegate->getPublicServiceId()), *data,
            OnceOnMain<std::string>([weak, callbackId](std::string token) {
              std::shared_ptr<KVJSPublicServiceEnableHandler> self = weak.lock();
              if (!self) return;
              std::shared_ptr<KVPublicServiceWebViewDelegate> delegate = self->delegate_.lock();
              if (!delegate) return;
              // On success the token goes back with status "success", tied to the handler's
              // document.
              delegate->sendResultEventWithCallbackId(
                  callbackId, kovo::Json{{"status", "success"}, {"data", {{"token", std::move(token)}}}}, true,
                  self->document_);
            }),
            OnceOnMain<int, std::string>([weak, callbackId](int code, std::string) {
              std::shared_ptr<KVJSPublicServiceEnableHandler> self = weak.lock();
              if (!self) return;
              // Only the error code is logged; the error text is ignored.
              KV_LOG("getToken %s: user details not uploaded (%d)", callbackId.c_str(), code);
              self->answer(callbackId, "error");
            }));
      }));
}
