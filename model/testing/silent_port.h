// Loopback listeners for tests of peers that stop answering: a socket
// listening on a free port, and a port whose connections complete in the
// kernel's backlog but are never accepted, greeted or answered.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sqlx::testing {

// A socket listening on a free loopback port (stored in *port).
inline int ListenOnLoopback(int* port, int backlog = 64) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(fd, backlog);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// Closing it resets the connections still waiting in its backlog.
class SilentPort {
 public:
  SilentPort() : fd_(ListenOnLoopback(&port_, 1024)) {}
  ~SilentPort() { close(fd_); }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  int port() const { return port_; }

 private:
  int port_ = 0;
  int fd_;
};

}  // namespace sqlx::testing
