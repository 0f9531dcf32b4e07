// The address published in etcd: ListenOn with an empty or "0.0.0.0" host
// replaced by POD_IP, or else by the machine's internal IPv4 address.
#pragma once

#include <string>

namespace registration {

// ListenOn split at every ":"; an empty or "0.0.0.0" first piece becomes the
// value of `pod_ip` when it is not empty, else InternalIp(); when neither
// gives an address ListenOn is returned unchanged. Other hosts stay as they are.
std::string SubstituteAddress(const std::string& listen_on, const std::string& pod_ip);

// The same with the environment's POD_IP.
std::string RegisteredAddress(const std::string& listen_on);

// The first non-loopback IPv4 address (an IPv4-mapped IPv6 address shown
// dotted) of the first up, non-loopback interface that has one, in interface
// index order; "" when there is none.
std::string InternalIp();

}  // namespace registration
