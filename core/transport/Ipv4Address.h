#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace KovoCloud {

// An IPv4 endpoint given as a dotted address (no name lookup).
class Ipv4Address {
 public:
  explicit Ipv4Address(uint16_t port);  // 0.0.0.0
  // A text that is no dotted address gives 255.255.255.255; an empty text
  // is invalid.
  Ipv4Address(const std::string& host, uint16_t port);

  const struct sockaddr* SockAddr() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t SockAddrLength() const { return sizeof address_; }
  uint16_t GetPort() const { return ntohs(address_.sin_port); }
  int GetFamily() const { return address_.sin_family; }
  bool IsValid() const { return valid_; }

 private:
  struct sockaddr_in address_;
  bool valid_;
};

}  // namespace KovoCloud
