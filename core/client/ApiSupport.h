#pragma once

// Checks shared by the functions of the flat interface (KovoCloudApi.h).
// Internal to the client core.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/client/ClientCodes.h"
#include "core/client/KCloudClient.h"
#include "core/client/Listeners.h"
#include "core/store/CMessageDatabase.h"
#include "core/transport/CoreLog.h"

namespace KovoCloud::api {

// What an entry line shows for a null text.
inline const char* Shown(const char* text) { return text != nullptr ? text : "(null)"; }

// The immediate answers of an asynchronous function, by listener kind.
inline void Refuse(PublishAckListener* listener, int32_t code) { listener->OnAck(code); }
inline void Refuse(BizAckListener* listener, int32_t code) { listener->OnAck(code, 0); }
inline void Refuse(ConnectAckListener* listener, int32_t code) {
  listener->OnConnectAck(code, code == ClientCode::kParameterInvalid ? "parameter invalid"
                                                                     : "client uninitialized");
}
inline void Refuse(TokenListener* listener, int32_t code) {
  listener->OnToken(code, "client uninitialized");
}
// Listeners whose failure operation is OnError.
template <typename Listener>
void Refuse(Listener* listener, int32_t code) {
  listener->OnError(code);
}

// The checks of an asynchronous function after its entry line, in order: a
// null listener is only logged; failed argument checks answer 33003; no
// client answers 33001; otherwise `post` runs with the client.
template <typename Listener, typename RefuseFn, typename PostFn>
void DispatchWith(const char* function, Listener* listener, bool argumentsValid, RefuseFn refuse,
                  PostFn post) {
  if (listener == nullptr) {
    KV_CLOG_AS(function, "listener is NULL\n");
    return;
  }
  if (!argumentsValid) {
    refuse(ClientCode::kParameterInvalid);
    return;
  }
  KCloudClient* client = KCloudClient::GetInstance();
  if (client == nullptr) {
    refuse(ClientCode::kClientUninitialized);
    return;
  }
  post(*client);
}

template <typename Listener, typename PostFn>
void Dispatch(const char* function, Listener* listener, bool argumentsValid, PostFn post) {
  DispatchWith(function, listener, argumentsValid,
               [listener](int32_t code) { Refuse(listener, code); }, post);
}

// The stores this thread's store functions may act in, as CallWithStoreOf
// narrows them: any open one, only `userId`'s, or none (calls for two
// users nested).
struct StoreScope {
  bool any = true;
  bool none = false;
  std::string userId;
};
StoreScope ThisThreadsStoreScope();
// `scope` narrowed to `userId`'s own store.
StoreScope Narrowed(const StoreScope& scope, const std::string& userId);

// Whom a send made on this thread goes out as: `senderUserId` (null or
// empty: as the send finds, the user whose store is open or who is signed in),
// within CallWithStoreOf that call's user only. `refused`: the call's user
// is not the sender named, or calls for two users are nested; the send is
// answered 30001 then, with nothing of it sent or stored.
struct SendAs {
  bool refused = false;
  std::optional<std::string> sender;
};
SendAs SenderOnThisThread(const char* senderUserId);

// The checks of a synchronous store function after its entry line: failed
// argument checks log "parameter invalid" and a closed store "database
// uninitialized", both giving null; otherwise the store.
inline CMessageDatabase* CheckedStore(const char* function, bool argumentsValid) {
  if (!argumentsValid) {
    KV_CLOG_AS(function, "parameter invalid\n");
    return nullptr;
  }
  CMessageDatabase* db = CMessageDatabase::GetInstance();
  if (!db->IsOpen()) {
    KV_CLOG_AS(function, "database uninitialized\n");
    return nullptr;
  }
  return db;
}

// Runs `body` on `db` as `scope` allows: at once for any store; for one
// user's only while the file open is theirs, checked in the same hold of
// the store's lock (one transaction). Whether it ran.
inline bool RunInScope(CMessageDatabase& db, const StoreScope& scope,
                       const std::function<void()>& body) {
  if (scope.any) {
    body();
    return true;
  }
  return !scope.none && db.RunForUser(scope.userId, body);
}

// A synchronous store function after its entry line: the checks of
// CheckedStore, giving `failure`; otherwise `op` runs on the store. Within
// CallWithStoreOf it runs only while the file open is that call's user's
// (RunInScope), and the other user's file is neither read nor changed:
// `failure` then.
template <typename Result, typename OpFn>
Result StoreCall(const char* function, bool argumentsValid, Result failure, OpFn op) {
  CMessageDatabase* db = CheckedStore(function, argumentsValid);
  if (db == nullptr) return failure;
  Result result = failure;
  if (RunInScope(*db, ThisThreadsStoreScope(), [&] { result = op(*db); })) return result;
  KV_CLOG_AS(function, "the store open is not the caller's user's: nothing read or changed\n");
  return failure;
}

// A store operation's boolean as the interface returns it.
inline int AsInt(bool value) { return value ? 1 : 0; }

}  // namespace KovoCloud::api
