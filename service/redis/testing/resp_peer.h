// A stand-in Redis server that misbehaves on purpose: a loopback TCP server
// that reads each command a client sends and writes what the test's handler
// answers, byte for byte (any reply, a redirection, a reply that never ends),
// or then holds the connection open without a further word until the end of
// the object. The handler runs on the connections' threads. Thread-safe.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/loopback_server.h"

namespace redis::testing {

struct Answer {
  std::string bytes;  // written as they stand
  size_t filler = 0;  // then this many bytes of 'x', while the client reads them
  bool hang = false;  // then nothing more on this connection
};

using Handler = std::function<Answer(const std::vector<std::string>& command)>;

// The protocol's reply forms, for handlers.
inline std::string Bulk(const std::string& s) {
  return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n";
}
inline std::string ErrorReply(const std::string& text) { return "-" + text + "\r\n"; }
// A CLUSTER SLOTS reply giving each range [first, last] to its host:port.
struct SlotRange {
  int first, last;
  std::string host;
  int port;
};
inline std::string SlotsReply(const std::vector<SlotRange>& ranges) {
  std::string out = "*" + std::to_string(ranges.size()) + "\r\n";
  for (const SlotRange& r : ranges) {
    out += "*3\r\n:" + std::to_string(r.first) + "\r\n:" + std::to_string(r.last) + "\r\n*2\r\n" +
           Bulk(r.host) + ":" + std::to_string(r.port) + "\r\n";
  }
  return out;
}

class RespPeer {
 public:
  explicit RespPeer(Handler handler)
      : handler_(std::move(handler)), server_([this](int c) { Serve(c); }) {}
  // Lets every held connection go before the server shuts the others down.
  ~RespPeer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    stopped_.notify_all();
  }
  RespPeer(const RespPeer&) = delete;
  RespPeer& operator=(const RespPeer&) = delete;

  int port() const { return server_.port(); }
  std::string addr() const { return server_.addr(); }
  // Commands read so far, on all connections.
  int commands() const { return commands_; }

 private:
  // Takes one whole command off the front of `in`; false when it holds none yet.
  static bool TakeCommand(std::string* in, std::vector<std::string>* command) {
    size_t pos = 0;
    auto line = [&](long* n) {
      size_t end = in->find("\r\n", pos);
      if (end == std::string::npos) return false;
      *n = std::stol(in->substr(pos + 1, end - pos - 1));
      pos = end + 2;
      return true;
    };
    long count = 0;
    if (!line(&count)) return false;
    command->clear();
    for (long i = 0; i < count; ++i) {
      long len = 0;
      if (!line(&len) || in->size() < pos + static_cast<size_t>(len) + 2) return false;
      command->push_back(in->substr(pos, static_cast<size_t>(len)));
      pos += static_cast<size_t>(len) + 2;
    }
    in->erase(0, pos);
    return true;
  }

  static bool Write(int c, const char* data, size_t n) {
    while (n > 0) {
      ssize_t w = ::send(c, data, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  // Writes the answer; false when the connection is done with.
  bool Give(int c, const Answer& a) {
    if (!Write(c, a.bytes.data(), a.bytes.size())) return false;
    const std::string chunk(64 << 10, 'x');
    for (size_t left = a.filler; left > 0;) {
      size_t n = std::min(left, chunk.size());
      if (!Write(c, chunk.data(), n)) return false;
      left -= n;
    }
    if (!a.hang) return true;
    std::unique_lock<std::mutex> lock(mu_);
    stopped_.wait(lock, [this] { return stopping_; });
    return false;
  }

  void Serve(int c) {
    std::string in;
    char buf[4096];
    for (bool open = true; open;) {
      std::vector<std::string> command;
      while (open && TakeCommand(&in, &command)) {
        ++commands_;
        open = Give(c, handler_(command));
      }
      if (!open) break;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
  }

  const Handler handler_;
  std::atomic<int> commands_{0};
  std::mutex mu_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  // Last: goes first, while the members its connections use are still there.
  testsupport::LoopbackServer server_;
};

}  // namespace redis::testing
