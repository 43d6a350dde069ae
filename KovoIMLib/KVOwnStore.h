#pragma once

// Whose store the core's synchronous store functions act in, and as whom
// its server requests go out, for the library's calls: a user's own, never
// another user's that a connect for them has opened or signed in meanwhile.

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "KovoIMLib/KVRecordConversion.h"
#include "core/client/KovoCloudApi.h"

// Runs `call` on this thread with the core's store functions it calls
// acting only in `userId`'s own store, and its server requests going out
// only as `userId` (CallWithStoreOf): while another user's store is open,
// the store functions read and change nothing and answer their failure
// values; while another user, or nobody yet, is signed in, a request is
// answered 30001 and nothing of it goes out. None or empty: in whichever
// store is open, as whoever is signed in.
template <typename Fn>
auto KVInStoreOf(const std::optional<std::string>& userId, Fn&& call) -> decltype(call()) {
  using Result = decltype(call());
  if constexpr (std::is_void_v<Result>) {
    auto run = [&] { call(); };
    CallWithStoreOf(userId ? userId->c_str() : nullptr,
                    [](void* context) { (*static_cast<decltype(run)*>(context))(); }, &run);
  } else {
    std::optional<Result> result;
    KVInStoreOf(userId, [&] { result.emplace(call()); });
    return std::move(*result);
  }
}

// The user the library names (its current user), if any.
inline std::optional<std::string> KVNamedUserId(const KVIMClient& client) {
  const std::shared_ptr<KVUserInfo> user = client.currentUserInfo();
  return user ? user->userId : std::nullopt;
}

// The application's store calls and server requests: in the store of, and
// as, the user the library names, or, with nobody named, as before.
template <typename Fn>
auto KVInNamedUsersStore(const KVIMClient& client, Fn&& call) -> decltype(call()) {
  return KVInStoreOf(KVNamedUserId(client), std::forward<Fn>(call));
}

// The user of the call this thread is in (KVInStoreOf for a user: the
// receive delegate's call for a message of theirs, say): none outside such
// a call; empty when calls for two users are nested (it acts for nobody).
inline std::optional<std::string> KVUserOfThisCall() {
  KovoCloud::CDataBuffer user;
  if (GetUserOfThisCall(&user) == 0) return std::nullopt;
  return KVStringFromBuffer(user).value_or(std::string());
}

// Whom a message sent on this thread is made as: the user named, or, within
// a user's call, that user, and only while they are the user named.
// `refused`: another user, or nobody, is named there (a login for another
// has begun from the call, say); the send is answered 30001 at once, with
// nothing of it stored or sent.
struct KVSender {
  bool refused = false;
  std::optional<std::string> userId;
};
inline KVSender KVSenderOnThisThread(const KVIMClient& client) {
  std::optional<std::string> named = KVNamedUserId(client);
  std::optional<std::string> call = KVUserOfThisCall();
  if (!call) return {false, std::move(named)};
  return {call->empty() || named != call, std::move(call)};
}
