// A small HTTP/1.1 sink for the benchmark: one epoll thread, keep-alive, every
// request answered with the same JSON body; counts accepted TCP connections.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>

namespace bench {

// Answers HTTP posts on the loopback address from a thread of its own. The constructor starts that
// thread last, and from then until the join only Loop touches conns_, which holds the unanswered
// bytes of each connection. Loop appends what it reads there and hands the buffer to Serve, which
// removes whole requests and writes the prepared reply. The counters are atomic because the caller
// reads and resets them while the loop runs.
class HttpSink {
 public:
  explicit HttpSink(std::string body) {
    reply_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body;
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 1024) != 0) {
      std::abort();
    }
    // The port was left zero, so bind picked a free one, and it has to be read back.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ep_ = ::epoll_create1(0);
    stop_fd_ = ::eventfd(0, EFD_NONBLOCK);
    Watch(listen_fd_);
    Watch(stop_fd_);
    thread_ = std::thread([this] { Loop(); });
  }
  ~HttpSink() {
    // Makes stop_fd_ readable, which wakes an epoll_wait that has no timeout.
    uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    thread_.join();
    for (auto& [fd, buf] : conns_) ::close(fd);
    ::close(listen_fd_);
    ::close(stop_fd_);
    ::close(ep_);
  }

  int port() const { return port_; }
  long accepted() const { return accepted_.load(); }
  long requests() const { return requests_.load(); }
  void ResetCounters() {
    accepted_ = 0;
    requests_ = 0;
  }

 private:
  void Watch(int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
  }
  void Drop(int fd) {
    ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    // The kernel reuses descriptor numbers, so a leftover buffer would be prefixed to a later
    // connection's data.
    conns_.erase(fd);
  }
  void Loop() {
    epoll_event events[256];
    char buf[64 * 1024];
    for (;;) {
      int n = ::epoll_wait(ep_, events, 256, -1);
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == stop_fd_) return;
        if (fd == listen_fd_) {
          // Accepts until the queue is empty; the listening socket is non-blocking, so the last
          // accept4 fails instead of stalling the loop.
          for (int c; (c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ++accepted_;
            // Creates the empty buffer now, so the destructor also closes connections that never
            // sent anything.
            conns_[c];
            Watch(c);
          }
          continue;
        }
        // Polling is level-triggered, so bytes beyond one buffer are reported again by the next
        // epoll_wait.
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got <= 0) {
          Drop(fd);
          continue;
        }
        std::string& in = conns_[fd];
        in.append(buf, static_cast<std::size_t>(got));
        if (!Serve(fd, &in)) Drop(fd);
      }
    }
  }
  // Answers every complete request in `in`; false when the connection is done.
  bool Serve(int fd, std::string* in) {
    for (;;) {
      std::size_t end = in->find("\r\n\r\n");
      if (end == std::string::npos) return true;
      std::size_t length = 0;
      std::size_t cl = FindHeader(*in, end, "content-length:");
      if (cl != std::string::npos) length = std::strtoul(in->c_str() + cl, nullptr, 10);
      // With the blank line at 120 and a length of 200, the request needs 120 + 4 + 200 = 324
      // bytes; until then it stays buffered.
      if (in->size() < end + 4 + length) return true;
      in->erase(0, end + 4 + length);
      ++requests_;
      const char* p = reply_.data();
      std::size_t left = reply_.size();
      while (left > 0) {  // small replies: the socket buffer takes them whole
        ssize_t w = ::write(fd, p, left);
        if (w <= 0) return false;
        p += w;
        left -= static_cast<std::size_t>(w);
      }
    }
  }
  // Returns the index just past `name`, which includes the colon, or npos. The search starts at
  // the first line break, skipping the request line, and stops before `end`, so body text never
  // matches.
  static std::size_t FindHeader(const std::string& s, std::size_t end, const char* name) {
    std::size_t n = std::strlen(name);
    for (std::size_t i = s.find("\r\n"); i != std::string::npos && i < end;
         i = s.find("\r\n", i + 2)) {
      if (s.size() >= i + 2 + n && ::strncasecmp(s.c_str() + i + 2, name, n) == 0) return i + 2 + n;
    }
    return std::string::npos;
  }

  std::string reply_;
  int listen_fd_ = -1, ep_ = -1, stop_fd_ = -1, port_ = 0;
  std::thread thread_;
  std::unordered_map<int, std::string> conns_;
  std::atomic<long> accepted_{0}, requests_{0};
};

}  // namespace bench
