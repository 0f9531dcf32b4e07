// Loopback listeners for stand-in peers: a socket listening on a free
// 127.0.0.1 port, and a server that hands each connection it accepts to a
// function of the test's on a thread of its own. When the server goes, the
// connections still open are shut down (a serve function blocked reading sees
// the end) and every thread is joined. Thread-safe.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A socket listening on a free loopback port, whose number goes to *port.
inline int ListenOnLoopback(int* port, int backlog = 128) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::listen(fd, backlog);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return fd;
}

class LoopbackServer {
 public:
  // `serve(fd)` talks to one connection; the server closes it afterwards.
  explicit LoopbackServer(std::function<void(int fd)> serve)
      : serve_(std::move(serve)), fd_(ListenOnLoopback(&port_)) {
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~LoopbackServer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
    }
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    for (std::thread& t : workers_) t.join();
    ::close(fd_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void Accept() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) {
        ::close(c);
        return;
      }
      open_.insert(c);
      workers_.emplace_back([this, c] {
        serve_(c);
        std::lock_guard<std::mutex> lock(mu_);
        open_.erase(c);
        ::close(c);
      });
    }
  }

  const std::function<void(int fd)> serve_;
  int port_ = 0;
  const int fd_;
  std::mutex mu_;
  bool stopping_ = false;
  std::set<int> open_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace testsupport
