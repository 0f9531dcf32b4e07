// A stand-in for the log service that misbehaves on purpose: a loopback TCP
// server that reads each request (head and Content-Length body), then
// follows the current script: waits, writes raw bytes (any status, a cut
// reply, garbage), and closes the connection, or holds the connection open
// without a word until Release or the end of the object. Thread-safe.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "tests/support/loopback_server.h"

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
  ScriptedPeer() : server_([this](int c) { Serve(c); }) {}
  // Lets every held connection go before the server shuts the others down.
  ~ScriptedPeer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    released_.notify_all();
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
  std::string Url(const std::string& path) const { return "http://" + server_.addr() + path; }

 private:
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

  std::mutex mu_;
  std::condition_variable released_;
  PeerScript script_;
  uint64_t generation_ = 0;
  bool stopping_ = false;
  std::atomic<int> requests_{0};
  std::atomic<int> held_{0};
  // Last: goes first, while the members its connections use are still there.
  testsupport::LoopbackServer server_;
};

}  // namespace faulttest
