/*
 * Fills a zeroed IPv4 socket address from a port and either the any-address or a dotted text read
 * by inet_addr; validity only records whether any host text was given.
 */
#include "core/transport/Ipv4Address.h"

#include <arpa/inet.h>

#include <cstring>

namespace KovoCloud {

Ipv4Address::Ipv4Address(uint16_t port) : valid_(true) {
  std::memset(&address_, 0, sizeof address_);
  address_.sin_family = AF_INET;
  address_.sin_port = htons(port);
  address_.sin_addr.s_addr = INADDR_ANY;
}

Ipv4Address::Ipv4Address(const std::string& host, uint16_t port) : valid_(!host.empty()) {
  std::memset(&address_, 0, sizeof address_);
  address_.sin_family = AF_INET;
  address_.sin_port = htons(port);
  address_.sin_addr.s_addr = inet_addr(host.c_str());
}

}  // namespace KovoCloud
