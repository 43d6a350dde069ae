#pragma once

// Whose store the core's synchronous store functions act in, for the
// library's calls: a user's own, never another user's that a connect for
// them has opened meanwhile.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "core/client/KovoCloudApi.h"

// Runs `call` on this thread with the core's store functions it calls
// acting only in `userId`'s own store (CallWithStoreOf): while another
// user's is open, they read and change nothing and answer their failure
// values. None or empty: in whichever store is open.
template <typename Fn>
auto KVInStoreOf(const std::optional<std::string>& userId, Fn&& call) -> decltype(call()) {
  std::optional<decltype(call())> result;
  auto run = [&] { result.emplace(call()); };
  CallWithStoreOf(userId ? userId->c_str() : nullptr,
                  [](void* context) { (*static_cast<decltype(run)*>(context))(); }, &run);
  return std::move(*result);
}

// The user the library names (its current user), if any.
inline std::optional<std::string> KVNamedUserId(const KVIMClient& client) {
  const std::shared_ptr<KVUserInfo> user = client.currentUserInfo();
  return user ? user->userId : std::nullopt;
}

// The application's store calls: in the store of the user the library
// names, or, with nobody named, in whichever is open.
template <typename Fn>
auto KVInNamedUsersStore(const KVIMClient& client, Fn&& call) -> decltype(call()) {
  return KVInStoreOf(KVNamedUserId(client), std::forward<Fn>(call));
}
