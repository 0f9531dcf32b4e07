#include "service/observability/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "common/sync/mutex.h"

namespace observability {

namespace {

using Clock = std::chrono::steady_clock;

// Set while the accept thread runs a connection the queue had no room for.
thread_local bool tls_overloaded = false;
// When the connection a worker runs was accepted.
thread_local Clock::time_point tls_accepted;

// One connection's socket with a buffered read side, the per-operation
// time-out, the overall deadline and the byte limit. Once handed over to an
// aside job, it drops what is written to it: the job answers.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(int sock, const HttpServerLimits& limits, Clock::time_point since)
      : sock_(sock), limits_(limits), deadline_(since + limits.connection_time) {}

  void HandOver(BoundedHttpServer::AsideJob job) { aside_ = std::move(job); }
  BoundedHttpServer::AsideJob TakeAside() { return std::move(aside_); }

  bool is_readable() const override { return read_pos_ < read_len_ || Wait(POLLIN); }
  bool is_writable() const override { return Wait(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (read_pos_ == read_len_) {
      if (total_read_ >= limits_.max_request_bytes || !Wait(POLLIN)) return -1;
      ssize_t n =
          ::recv(sock_, buf_, std::min(sizeof buf_, limits_.max_request_bytes - total_read_), 0);
      if (n <= 0) return n;
      total_read_ += static_cast<size_t>(n);
      read_pos_ = 0;
      read_len_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, read_len_ - read_pos_);
    std::memcpy(ptr, buf_ + read_pos_, n);
    read_pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (aside_) return static_cast<ssize_t>(size);
    if (!Wait(POLLOUT)) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(::getsockname, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  // Waits for `events` within the per-operation time-out and the deadline.
  bool Wait(short events) const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    int ms = static_cast<int>(std::min(left, limits_.io_timeout).count());
    if (ms <= 0) return false;
    struct pollfd p {
      sock_, events, 0
    };
    int r;
    do {
      r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    return r > 0;
  }

  template <typename Get>
  void Address(Get get, std::string& ip, int& port) const {
    struct sockaddr_storage addr {};
    socklen_t len = sizeof addr;
    if (get(sock_, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      auto* a = reinterpret_cast<struct sockaddr_in*>(&addr);
      inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      auto* a = reinterpret_cast<struct sockaddr_in6*>(&addr);
      inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      port = ntohs(a->sin6_port);
    }
    ip = text;
  }

  const int sock_;
  const HttpServerLimits& limits_;
  const Clock::time_point deadline_;
  BoundedHttpServer::AsideJob aside_;
  char buf_[4096];
  size_t read_pos_ = 0, read_len_ = 0, total_read_ = 0;
};

// The connection a worker serves, and its server.
thread_local DeadlineStream* tls_stream = nullptr;
thread_local BoundedHttpServer* tls_server = nullptr;

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 503:
      return "Service Unavailable";
    default:
      return status >= 500 ? "Internal Server Error" : "Unknown";
  }
}

// Sends `res` whole, for a connection that closes after it.
void SendResponse(httplib::Stream& out, const httplib::Response& res) {
  int status = res.status < 0 ? 200 : res.status;
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
  for (const auto& [name, value] : res.headers) text += name + ": " + value + "\r\n";
  text += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n";
  text += res.body;
  for (size_t at = 0; at < text.size();) {
    ssize_t n = out.write(text.data() + at, text.size() - at);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

}  // namespace

// Fixed worker threads over a bounded queue; a connection that finds the queue
// full is run at once on the accept thread, marked overloaded. A worker runs
// each connection with the time it was accepted at.
class BoundedHttpServer::Queue : public httplib::TaskQueue {
 public:
  Queue(int threads, size_t capacity) : capacity_(capacity) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  }

  void enqueue(std::function<void()> fn) override {
    {
      common::MutexLock lock(&mu_);
      if (tasks_.size() < capacity_) {
        tasks_.push_back({std::move(fn), Clock::now()});
        cv_.Signal();
        return;
      }
    }
    tls_overloaded = true;
    fn();
    tls_overloaded = false;
  }

  void shutdown() override {
    {
      common::MutexLock lock(&mu_);
      done_ = true;
    }
    cv_.SignalAll();
    for (auto& t : workers_) t.join();
  }

 private:
  void Work() {
    for (;;) {
      Task task;
      {
        common::MutexLock lock(&mu_);
        while (!done_ && tasks_.empty()) cv_.Wait(&mu_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      tls_accepted = task.accepted;
      task.run();
    }
  }

  struct Task {
    std::function<void()> run;
    Clock::time_point accepted;
  };

  const size_t capacity_;
  common::Mutex mu_;
  common::CondVar cv_;
  std::deque<Task> tasks_ ABSL_GUARDED_BY(mu_);
  bool done_ ABSL_GUARDED_BY(mu_) = false;
  std::vector<std::thread> workers_;
};

BoundedHttpServer::BoundedHttpServer(HttpServerLimits limits) : limits_(limits) {
  new_task_queue = [this] { return new Queue(limits_.threads, limits_.queued_connections); };
  // Address reuse for quick restarts, but no port sharing: a second server
  // on a taken port must fail to listen.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  set_payload_max_length(limits_.max_request_bytes);
  set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.io_timeout));
  set_write_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.io_timeout));
}

BoundedHttpServer::~BoundedHttpServer() { Stop(); }

common::Error BoundedHttpServer::Start(const std::string& host, int port) {
  errno = 0;
  bool bound = port == 0 ? (port_ = bind_to_any_port(host)) > 0 : bind_to_port(host, port);
  if (!bound) {
    int e = errno;
    return common::Error::New("listen tcp " + host + ":" + std::to_string(port) + ": " +
                              (e ? std::strerror(e) : "cannot bind"));
  }
  if (port != 0) port_ = port;
  thread_ = std::thread([this] {
    listen_after_bind();
    listen_ended_ = true;
  });
  // stop() only reaches a server that is running: wait for it.
  while (!is_running() && !listen_ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

void BoundedHttpServer::Stop() {
  stopping_ = true;
  stop();
  if (thread_.joinable()) thread_.join();  // the workers have ended too
  std::thread aside;
  {
    common::MutexLock lock(&aside_mu_);
    aside.swap(aside_);
  }
  if (aside.joinable()) aside.join();
}

bool BoundedHttpServer::RunAside(AsideJob job) {
  BoundedHttpServer* server = tls_server;
  if (server == nullptr || tls_stream == nullptr) return false;
  {
    common::MutexLock lock(&server->aside_mu_);
    if (server->aside_busy_) return false;
    server->aside_busy_ = true;
  }
  tls_stream->HandOver(std::move(job));
  return true;
}

void BoundedHttpServer::StartAside(socket_t sock, AsideJob job) {
  common::MutexLock lock(&aside_mu_);
  std::thread previous = std::move(aside_);
  aside_ =
      std::thread([this, sock, job = std::move(job), previous = std::move(previous)]() mutable {
        if (previous.joinable()) previous.join();  // the last job may still be answering
        httplib::Response res;
        job(res);
        {
          common::MutexLock lock(&aside_mu_);
          aside_busy_ = false;  // the next job may start while this one answers
        }
        DeadlineStream out(sock, limits_, Clock::now());
        SendResponse(out, res);
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
      });
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
  bool ok = false;
  if (tls_overloaded || stopping_) {
    static constexpr char kBusy[] =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(sock, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  } else {
    DeadlineStream stream(sock, limits_, tls_accepted);
    tls_stream = &stream;
    tls_server = this;
    bool closed = false;
    ok = process_request(stream, /*close_connection=*/true, closed, nullptr);
    tls_stream = nullptr;
    tls_server = nullptr;
    if (AsideJob job = stream.TakeAside()) {
      StartAside(sock, std::move(job));  // the job answers and closes
      return ok;
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace observability
