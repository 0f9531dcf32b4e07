/*
 * Works out the address a server publishes for itself. RegisteredAddress reads POD_IP and hands it
 * to SubstituteAddress, which splits the listen address, replaces a blank or any-address host and
 * joins the pieces again. InternalIp is consulted only when no pod address is given, and its
 * failure leaves the listen address as it was.
 */
#include "service/registration/address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace registration {

namespace {

// Yields at least one piece, even for empty input, so callers may read parts[0]. "a::b" gives "a",
// "" and "b".
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// The IPv4 address of `sa` in dotted form (also when IPv4-mapped IPv6), or "".
std::string Ipv4Of(const sockaddr* sa) {
  in_addr v4{};
  if (sa->sa_family == AF_INET) {
    v4 = reinterpret_cast<const sockaddr_in*>(sa)->sin_addr;
  } else if (sa->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) return "";
    std::memcpy(&v4, v6.s6_addr + 12, 4);
  } else {
    return "";
  }
  if ((ntohl(v4.s_addr) >> 24) == 127) return "";  // loopback
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &v4, buf, sizeof buf) ? buf : "";
}

}  // namespace

std::string InternalIp() {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return "";
  std::string found;
  if (struct if_nameindex* names = if_nameindex()) {
    std::vector<std::pair<unsigned, std::string>> order;
    for (struct if_nameindex* n = names; n->if_index != 0; ++n)
      order.emplace_back(n->if_index, n->if_name);
    if_freenameindex(names);
    // Sorted by index, so the choice does not depend on the order in which the system lists
    // interfaces.
    std::sort(order.begin(), order.end());
    for (const auto& [index, name] : order) {
      for (ifaddrs* a = all; a != nullptr && found.empty(); a = a->ifa_next) {
        // An interface has one entry per address, and an entry may carry no address at all.
        if (a->ifa_addr == nullptr || name != a->ifa_name) continue;
        if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
        found = Ipv4Of(a->ifa_addr);
      }
      if (!found.empty()) break;
    }
  }
  freeifaddrs(all);
  return found;
}

std::string SubstituteAddress(const std::string& listen_on, const std::string& pod_ip) {
  std::vector<std::string> parts = Split(listen_on, ':');
  // An IPv6 host stays as it is: "[::]:8080" has "[" as its first piece.
  if (!parts[0].empty() && parts[0] != "0.0.0.0") return listen_on;
  std::string host = !pod_ip.empty() ? pod_ip : InternalIp();
  if (host.empty()) return listen_on;
  parts[0] = host;
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ":" : "") + parts[i];
  return out;
}

std::string RegisteredAddress(const std::string& listen_on) {
  const char* pod_ip = std::getenv("POD_IP");
  return SubstituteAddress(listen_on, pod_ip != nullptr ? pod_ip : "");
}

}  // namespace registration
