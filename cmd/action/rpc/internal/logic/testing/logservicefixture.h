// Test-only stand-in for the log service: an HTTP server on a free loopback
// port that records every request (method, path, headers, body, peer port) and
// answers what the test asks for (by default 200 with {}). JSON replies are
// gzip-compressed when the client accepts it.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace logic::testing {

class LogServiceFixture {
 public:
  struct Recorded {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    int remote_port = 0;

    // Number of times the header `name` was sent (case-insensitive name).
    std::size_t HeaderCount(const std::string& name) const { return headers.count(name); }
    std::string Header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
  };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Without keep-alive every reply closes its connection, so that stopping the
  // server does not wait for idle connections.
  explicit LogServiceFixture(bool keep_alive = false) {
    if (keep_alive) {
      server_.set_keep_alive_timeout(1);
      server_.set_keep_alive_max_count(1000);
    } else {
      server_.set_keep_alive_max_count(1);
    }
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      Handler h;
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back({req.method, req.path, req.headers, req.body, req.remote_port});
        h = handler_;
      }
      h(req, res);
    };
    const char* all = ".*";
    server_.Get(all, record);
    server_.Post(all, record);
    server_.Put(all, record);
    server_.Patch(all, record);
    server_.Delete(all, record);
    server_.Options(all, record);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Answer(200, "{}");
  }
  ~LogServiceFixture() {
    server_.stop();
    thread_.join();
  }

  // Answers every request with this status and body.
  void Answer(int status, std::string body, std::string content_type = "application/json") {
    Handle([status, body, content_type](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, content_type.c_str());
    });
  }
  void Handle(Handler h) {
    std::lock_guard<std::mutex> lock(mu_);
    handler_ = std::move(h);
  }

  std::vector<Recorded> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  int port() const { return port_; }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Url(const std::string& path) const { return "http://" + HostPort() + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Recorded> requests_;
  Handler handler_;
};

// A loopback URL on which nothing listens (a port just bound and released).
inline std::string UnreachableUrl(const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + path;
}

// A one-request HTTP server that keeps the raw request head (the fixture's
// server library drops headers with empty values) and answers {}.
class RawRequestCapture {
 public:
  RawRequestCapture() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      std::string in;
      std::size_t end = std::string::npos;
      while ((end = in.find("\r\n\r\n")) == std::string::npos ||
             in.size() < end + 4 + BodyLength(in, end)) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      head_ = in.substr(0, end == std::string::npos ? end : end + 2);  // with the last line break
      const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      (void)!::write(c, reply, sizeof reply - 1);
      ::close(c);
    });
  }
  ~RawRequestCapture() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The request line and headers; valid once the exchange has ended.
  const std::string& head() const { return head_; }

 private:
  static std::size_t BodyLength(const std::string& in, std::size_t end) {
    std::size_t at = in.find("\r\nContent-Length: ");
    return at < end ? std::stoul(in.substr(at + 18)) : 0;
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string head_;
};

}  // namespace logic::testing
