/*
 * Adapts a host:port setting for gRPC and, once listening has failed, looks for the reason by
 * resolving the address and binding it again. The second step is a diagnosis only: it closes the
 * sockets it opens and returns text, which describes the moment of the retry.
 */
#include "service/envelope/listen_address.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace envelope {

namespace {

std::string Lowered(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::string GrpcListenAddress(const std::string& listen_on) {
  // ":8080" becomes "[::]:8080"; anything else passes unchanged.
  if (!listen_on.empty() && listen_on[0] == ':') return "[::]" + listen_on;
  return listen_on;
}

std::string ListenFailure(const std::string& listen_on) {
  std::string prefix = "listen tcp " + listen_on + ": ";
  size_t colon = listen_on.rfind(':');
  if (colon == std::string::npos) return prefix + "missing port in address";
  std::string host = listen_on.substr(0, colon);
  std::string port = listen_on.substr(colon + 1);
  // getaddrinfo takes an IPv6 literal without its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  // A null host together with AI_PASSIVE resolves to the wildcard address.
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return "listen tcp: lookup " + host + ": " + Lowered(gai_strerror(rc));
  // Stays the answer when the retry succeeds, for instance because the port has been freed
  // meanwhile.
  std::string reason = "cannot listen";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
      reason = "socket: " + Lowered(std::strerror(errno));
      continue;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
      // errno is read before close, which could overwrite it.
      reason = "bind: " + Lowered(std::strerror(errno));
      close(fd);
      break;
    }
    close(fd);
  }
  freeaddrinfo(found);
  return prefix + reason;
}

}  // namespace envelope
