#pragma once

#include <optional>
#include <string>

// Facts about the user's device, held by the user-data record. Plain value.
struct KVClientInfo {
  std::optional<std::string> network;
  std::optional<std::string> carrier;
  std::optional<std::string> systemVersion;
  std::optional<std::string> os;
  std::optional<std::string> device;
  std::optional<std::string> mobilePhoneManufacturers;
};
