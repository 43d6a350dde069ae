#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/Json.h"

// What the application tells the public-service pages, held by the client
// library as its publicServiceDataSource. Completions may be called on any
// thread, once each.
class KVPublicServiceDataSource {
 public:
  virtual ~KVPublicServiceDataSource() = default;

  // Whether the user must agree before the details are handed to the
  // public service `publicServiceId` of conversation type
  // `publicServiceType`. Not implemented: the details go without asking.
  virtual void isNeedAuthorizationForPublicServiceType(uint64_t /*publicServiceType*/,
                                                       const std::string& /*publicServiceId*/,
                                                       const std::string& /*publicServiceName*/,
                                                       std::function<void(bool)> completion) {
    completion(false);
  }

  // The current user's details (any value JSON can write), or none.
  virtual void getCurrentUserDetailInfoWithCompletion(
      std::function<void(std::optional<kovo::Json>)> completion) = 0;
};
