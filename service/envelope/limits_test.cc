// The server's bounds: calls waiting for a worker (stale ones are not
// started, a full line is refused at once) and streams served at once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "grpc/health/v1/health.grpc.pb.h"
#include "service/envelope/testing/test_server.h"

namespace envelope {
namespace {

using grpc::StatusCode;
using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;
using namespace std::chrono_literals;

// A handler that holds its worker until the gate opens; counts the calls it
// started, by the request's service field.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::vector<std::string> started;

  void Open() {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }
  void WaitStarted(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, 10s, [&] { return started.size() >= n; });
  }
  std::vector<std::string> Started() {
    std::lock_guard<std::mutex> lock(mu);
    return started;
  }
};

ServiceDesc HoldService(Gate* gate) {
  ServiceDesc d;
  d.name = "test.Hold";
  d.methods.push_back(MakeUnaryMethod<HealthCheckRequest, HealthCheckResponse>(
      "Hold", [gate](const common::Context&, const HealthCheckRequest& in, HealthCheckResponse*) {
        std::unique_lock<std::mutex> lock(gate->mu);
        gate->started.push_back(in.service());
        gate->cv.notify_all();
        gate->cv.wait_for(lock, 10s, [&] { return gate->open; });
        return common::Error();
      }));
  return d;
}

std::string Request(const std::string& service) {
  HealthCheckRequest r;
  r.set_service(service);
  return r.SerializeAsString();
}

TEST(LimitsTest, QueuedCallsThatEndedAreNotStartedAndAFullQueueIsRefused) {
  Gate gate;
  ServerLimits limits;
  limits.unary_workers = 1;
  limits.unary_queue = 2;
  testing::TestServer server([&](ServiceRegistrar& r) { r.RegisterService(HoldService(&gate)); },
                             Chain(), true, limits);
  auto call = [&](const std::string& tag, std::chrono::milliseconds timeout) {
    return std::async(std::launch::async, [&server, tag, timeout] {
      return testing::CallRaw(server.channel(), "/test.Hold/Hold", Request(tag), timeout);
    });
  };

  // The one worker is held; two calls wait, one with a short deadline and
  // one its caller cancels.
  auto holder = call("holder", 20s);
  gate.WaitStarted(1);
  auto late = call("late", 1000ms);
  grpc::ClientContext cancelled_ctx;
  cancelled_ctx.set_deadline(std::chrono::system_clock::now() + 20s);
  auto cancelled = std::async(std::launch::async, [&] {
    return testing::CallRaw(server.channel(), "/test.Hold/Hold", Request("cancelled"),
                            &cancelled_ctx);
  });
  std::this_thread::sleep_for(500ms);  // both have arrived and wait

  // No room left: refused at once, long before its deadline.
  testing::RawReply full =
      testing::CallRaw(server.channel(), "/test.Hold/Hold", Request("refused"), 20s);
  EXPECT_EQ(full.status.error_code(), StatusCode::UNAVAILABLE);
  EXPECT_EQ(full.status.error_message(), "server busy: too many calls waiting");
  // Health Check never waits for a worker.
  EXPECT_TRUE(testing::CallRaw(server.channel(), "/grpc.health.v1.Health/Check", Request(""), 1s)
                  .status.ok());

  cancelled_ctx.TryCancel();
  EXPECT_EQ(late.get().status.error_code(), StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(cancelled.get().status.error_code(), StatusCode::CANCELLED);

  // The worker comes free; the calls that ended while waiting are dropped,
  // and a call queued behind them runs.
  auto after = call("after", 20s);
  std::this_thread::sleep_for(100ms);
  gate.Open();
  EXPECT_TRUE(holder.get().status.ok());
  EXPECT_TRUE(after.get().status.ok());
  EXPECT_EQ(gate.Started(), (std::vector<std::string>{"holder", "after"}));
}

int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(LimitsTest, StreamsBeyondTheLimitAreRefusedAndUnaryCallsGoOn) {
  Gate gate;
  gate.Open();
  testing::TestServer server([&](ServiceRegistrar& r) { r.RegisterService(HoldService(&gate)); });
  const size_t limit = ServerLimits().streams;
  const int threads_before = ThreadCount();

  // 1,200 health Watch streams, opened at once without a thread each.
  constexpr int kStreams = 1200;
  auto stub = grpc::health::v1::Health::NewStub(server.shared_channel());
  grpc::CompletionQueue cq;
  struct Stream {
    grpc::ClientContext ctx;
    std::unique_ptr<grpc::ClientAsyncReader<HealthCheckResponse>> reader;
    HealthCheckResponse out;
    grpc::Status status;
    bool finished = false;
  };
  std::vector<Stream> streams(kStreams);
  enum Step { kStarted, kRead, kFinished };
  auto tag = [](int i, Step s) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(i * 4 + s));
  };
  for (int i = 0; i < kStreams; ++i) {
    streams[i].ctx.set_deadline(std::chrono::system_clock::now() + 60s);
    streams[i].reader =
        stub->AsyncWatch(&streams[i].ctx, HealthCheckRequest(), &cq, tag(i, kStarted));
  }
  int serving = 0, refused = 0, other = 0, pending = kStreams;
  auto step = [&](void* t, bool ok) {
    int i = static_cast<int>(reinterpret_cast<intptr_t>(t) / 4);
    Step s = static_cast<Step>(reinterpret_cast<intptr_t>(t) % 4);
    Stream& st = streams[i];
    if (s == kStarted && ok) {
      st.reader->Read(&st.out, tag(i, kRead));
    } else if (s == kRead && ok) {
      if (st.out.status() == HealthCheckResponse::SERVING)
        ++serving;
      else
        ++other;
      --pending;
    } else if (s == kFinished) {
      st.finished = true;
      --pending;
      if (st.status.error_code() == StatusCode::UNAVAILABLE &&
          st.status.error_message() == "server busy: too many streams") {
        ++refused;
      } else {
        ++other;
      }
    } else {
      st.reader->Finish(&st.status, tag(i, kFinished));
    }
  };
  void* t;
  bool ok;
  while (pending > 0 && cq.AsyncNext(&t, &ok, std::chrono::system_clock::now() + 20s) ==
                            grpc::CompletionQueue::GOT_EVENT) {
    step(t, ok);
  }
  EXPECT_EQ(serving, static_cast<int>(limit));
  EXPECT_EQ(refused, kStreams - static_cast<int>(limit));
  EXPECT_EQ(other, 0);
  EXPECT_LE(ThreadCount() - threads_before, static_cast<int>(limit) + 40);

  // Unary calls, on the library's thread and on the worker pool, still answer.
  EXPECT_TRUE(testing::CallRaw(server.channel(), "/grpc.health.v1.Health/Check", Request(""), 1s)
                  .status.ok());
  EXPECT_TRUE(testing::CallRaw(server.channel(), "/test.Hold/Hold", Request("x"), 1s).status.ok());

  // Close them all; the ones served end as cancelled.
  for (Stream& st : streams) st.ctx.TryCancel();
  pending = 0;
  for (int i = 0; i < kStreams; ++i) {
    if (!streams[i].finished) {
      streams[i].reader->Finish(&streams[i].status, tag(i, kFinished));
      ++pending;
    }
  }
  while (pending > 0 && cq.AsyncNext(&t, &ok, std::chrono::system_clock::now() + 20s) ==
                            grpc::CompletionQueue::GOT_EVENT) {
    --pending;
  }
  cq.Shutdown();
  while (cq.Next(&t, &ok)) {
  }
}

}  // namespace
}  // namespace envelope
