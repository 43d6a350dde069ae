#pragma once

#include <memory>
#include <optional>
#include <string>

class KVCoder;

// One user as the client side names it: id, display name, portrait
// address. A plain value object, used by one thread at a time.
class KVUserInfo {
 public:
  KVUserInfo() = default;
  // An argument not given leaves its field unset.
  KVUserInfo(std::optional<std::string> userId, std::optional<std::string> name,
             std::optional<std::string> portrait);

  std::optional<std::string> userId;
  std::optional<std::string> portraitUri;

  // The stored name, even when empty; without one, "user<%@>" filled with
  // the user id (an absent id fills in nothing).
  std::string name() const;
  const std::optional<std::string>& storedName() const { return name_; }
  void setName(std::optional<std::string> name) { name_ = std::move(name); }

  // Keyed archive under "userId", "name" (the display name) and
  // "portraitUri".
  static constexpr const char* kArchiveClassName = "KVUserInfo";
  void encodeWithCoder(KVCoder& coder) const;
  static std::shared_ptr<KVUserInfo> initWithCoder(const KVCoder& coder);

 private:
  std::optional<std::string> name_;
};
