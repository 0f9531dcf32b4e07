// A stand-in for the log service that misbehaves on purpose: a loopback TCP
// server that reads each request (head and Content-Length body), then
// follows the current script: waits, writes raw bytes (any status, a cut
// reply, garbage), and closes the connection, or holds the connection open
// without a word until Release or the end of the object. Thread-safe.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace faulttest {

struct PeerScript {
  std::chrono::milliseconds delay{0};  // before the reply is written
  std::string reply;                   // written as it stands
  bool hang = false;                   // never answer, keep the connection open
};

inline PeerScript Hang() {
  PeerScript s;
  s.hang = true;
  return s;
}
inline PeerScript Reply(std::string bytes, std::chrono::milliseconds delay = {}) {
  PeerScript s;
  s.reply = std::move(bytes);
  s.delay = delay;
  return s;
}

// An HTTP reply with a Content-Length header and the connection closed after it.
inline std::string HttpReply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " Status\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class ScriptedPeer {
 public:
  ScriptedPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 128);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~ScriptedPeer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
    }
    released_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  void Follow(PeerScript script) {
    std::lock_guard<std::mutex> lock(mu_);
    script_ = std::move(script);
  }
  // Lets every held connection go: they are closed without a reply.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++generation_;
    }
    released_.notify_all();
  }
  // Requests read so far, and connections held open right now.
  int requests() const { return requests_; }
  int held() const { return held_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void Accept() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) {
        ::close(c);
        return;
      }
      open_.insert(c);
      workers_.emplace_back([this, c] { Serve(c); });
    }
  }

  // Reads one request; false when the peer went away first.
  static bool ReadRequest(int c) {
    std::string in;
    char buf[4096];
    for (;;) {
      std::size_t end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        std::size_t at = in.find("\r\nContent-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(in.substr(at + 18));
        if (in.size() >= end + 4 + length) return true;
      }
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return false;
      in.append(buf, static_cast<std::size_t>(n));
    }
  }

  void Serve(int c) {
    if (ReadRequest(c)) Answer(c);
    std::lock_guard<std::mutex> lock(mu_);
    open_.erase(c);
    ::close(c);
  }

  void Answer(int c) {
    ++requests_;
    std::unique_lock<std::mutex> lock(mu_);
    const PeerScript script = script_;
    if (script.hang) {
      const uint64_t generation = generation_;
      ++held_;
      released_.wait(lock, [&] { return stopping_ || generation_ != generation; });
      --held_;
      return;
    }
    released_.wait_for(lock, script.delay, [&] { return stopping_; });
    lock.unlock();
    for (std::size_t at = 0; at < script.reply.size();) {
      ssize_t n = ::send(c, script.reply.data() + at, script.reply.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable released_;
  std::set<int> open_;
  std::vector<std::thread> workers_;
  PeerScript script_;
  uint64_t generation_ = 0;
  bool stopping_ = false;
  std::atomic<int> requests_{0};
  std::atomic<int> held_{0};
};

}  // namespace faulttest
