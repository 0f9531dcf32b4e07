#include "service/envelope/rpc_server.h"

#include <absl/synchronization/mutex.h>
#include <grpc/grpc.h>
#include <grpcpp/resource_quota.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/server_interceptor.h>

#include <climits>
#include <cstdint>
#include <thread>

#include "common/sync/mutex.h"
#include "service/envelope/accept_guard.h"
#include "service/envelope/chain_assembly.h"
#include "service/envelope/codec.h"
#include "service/envelope/listen_address.h"
#include "service/envelope/stats_report.h"
#include "service/logging/logging.h"
#include "service/observability/alert.h"
#include "service/observability/operator_servers.h"
#include "service/observability/readiness.h"
#include "service/observability/telemetry/setup.h"

namespace envelope {

namespace {

// Request size. Requests above 4 MiB are refused with our own words;
// the library receives a request whole before any size check, so two bounds
// of its own keep memory in check: it refuses requests above
// kHardReceiveLimit (with its own words, same code), and all its buffers
// together may hold kTransportMemory, beyond which it resets streams to win
// memory back (their clients see RESOURCE_EXHAUSTED) instead of growing.
constexpr int kHardReceiveLimit = 16 * 1024 * 1024;
constexpr size_t kTransportMemory = 256 * 1024 * 1024;

// A connection that has not sent its HTTP/2 preface and settings within this
// time is closed. A caller sends them at once on connecting; a connection that
// stays silent only holds a file descriptor (the library's default is 120 s).
constexpr int kHandshakeTimeoutMs = 10 * 1000;

// A connection with no call for this long is closed (with a GOAWAY, so its
// client reconnects on its next call): idle callers do not hold descriptors
// and transport memory for ever.
constexpr int kMaxConnectionIdleMs = 5 * 60 * 1000;

// Read and write buffers per connection. Requests and answers of this service
// are a few hundred bytes, so 32 KiB holds many of them per read or write
// while a thousand idle connections stay within tens of megabytes.
constexpr int kTransportChunkBytes = 32 * 1024;

void ApplyTransportSettings(grpc::ServerBuilder* builder) {
  builder->AddChannelArgument(GRPC_ARG_MAX_CONNECTION_IDLE_MS, kMaxConnectionIdleMs);
  builder->AddChannelArgument(GRPC_ARG_SERVER_HANDSHAKE_TIMEOUT_MS, kHandshakeTimeoutMs);
  builder->AddChannelArgument(GRPC_ARG_TCP_READ_CHUNK_SIZE, kTransportChunkBytes);
  builder->AddChannelArgument(GRPC_ARG_HTTP2_WRITE_BUFFER_SIZE, kTransportChunkBytes);
  // A port another process listens on must be a failure, not a shared port.
  builder->AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder->SetMaxReceiveMessageSize(kHardReceiveLimit);
  grpc::ResourceQuota quota("action-rpc-server");
  quota.Resize(kTransportMemory);
  builder->SetResourceQuota(quota);
  builder->SetMaxSendMessageSize(static_cast<int>(kMaxSendMessageSize));
}

}  // namespace

// The calls in flight, counted by one interceptor per call, which the library
// creates as the call starts and destroys once it is over. During a stop,
// closes the server's connections whenever no call is left: the library's own
// stop waits for every caller to close its connection, idle ones too.
class CallsInFlight {
 public:
  // How long a stop lets the library take it in (listeners closed, GOAWAY
  // sent, a call that came just before it handed to its handler) before the
  // first cut.
  static constexpr auto kSettle = std::chrono::milliseconds(100);

  std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> Factory() {
    return std::make_unique<Counter>(this);
  }

  // Blocks until StopCutting, running `cut` whenever no call is in flight and
  // a call has come since the last cut (or none was made yet), from kSettle on.
  void CutWhenIdle(const std::function<void()>& cut) {
    common::MutexLock lock(&mu_);
    cutting_ = true;
    const auto settled = std::chrono::steady_clock::now() + kSettle;
    while (!stopped_ && idle_.WaitUntil(&mu_, settled)) {
    }
    if (stopped_) return;
    bool cut_once = false;
    uint64_t cut_at = 0;
    for (;;) {
      while (!stopped_ && !(in_flight_ == 0 && (!cut_once || entered_ != cut_at))) idle_.Wait(&mu_);
      if (stopped_) return;
      cut_once = true;
      cut_at = entered_;
      mu_.Unlock();
      cut();
      mu_.Lock();
    }
  }

  // Ends CutWhenIdle, now and for good.
  void StopCutting() {
    common::MutexLock lock(&mu_);
    stopped_ = true;
    idle_.SignalAll();
  }

 private:
  class Call final : public grpc::experimental::Interceptor {
   public:
    explicit Call(CallsInFlight* calls) : calls_(calls) {
      calls_->entered_.fetch_add(1);
      calls_->in_flight_.fetch_add(1);
    }
    ~Call() override {
      // The lock only while a stop waits for the calls to end.
      if (calls_->in_flight_.fetch_sub(1) == 1 && calls_->cutting_.load()) {
        common::MutexLock lock(&calls_->mu_);
        calls_->idle_.SignalAll();
      }
    }
    void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
      methods->Proceed();
    }

   private:
    CallsInFlight* const calls_;
  };

  class Counter final : public grpc::experimental::ServerInterceptorFactoryInterface {
   public:
    explicit Counter(CallsInFlight* calls) : calls_(calls) {}
    grpc::experimental::Interceptor* CreateServerInterceptor(
        grpc::experimental::ServerRpcInfo*) override {
      return new Call(calls_);
    }

   private:
    CallsInFlight* const calls_;
  };

  std::atomic<int64_t> in_flight_{0};
  std::atomic<uint64_t> entered_{0};
  std::atomic<bool> cutting_{false};
  common::Mutex mu_;
  common::CondVar idle_;
  bool stopped_ ABSL_GUARDED_BY(mu_) = false;
};

std::unique_ptr<RpcServer> RpcServer::MustNew(const RpcServerConf& conf, RegisterFn register_fn) {
  if (common::Error err = conf.Validate()) logging::SevereExit(err);
  // The call statistics are named after the listening address until the
  // service's name is known.
  auto stats = std::make_shared<CallStats>(conf.ListenOn);
  common::Result<Chain> chain = AssembleChain(conf, stats);
  if (!chain.ok()) logging::SevereExit(chain.error());
  logging::LogConf log = conf.Log;
  if (log.ServiceName.empty()) log.ServiceName = conf.Name;
  if (common::Error err = logging::SetUp(log)) logging::SevereExit(err);
  // The mode: alert reports are emitted in production only.
  observability::SetAlertsEnabled(conf.Mode == "pro");
  stats->SetName(conf.Name);
  // The operator outputs, in this order: metrics endpoint, telemetry,
  // statistics report, dev server.
  observability::StartMetricsEndpointOf(conf.Prometheus);
  telemetry::SetUp(conf.Telemetry, conf.Name);
  StartProcessStats();
  StartStatsReport(conf.MetricsUrl, stats);
  observability::StartDevServerOf(conf.DevServer);
  return std::make_unique<RpcServer>(conf, std::move(register_fn), std::move(*chain));
}

RpcServer::RpcServer(RpcServerConf conf, RegisterFn register_fn, Chain chain, ServerLimits limits)
    : conf_(std::move(conf)),
      register_fn_(std::move(register_fn)),
      chain_(std::move(chain)),
      unary_pool_(limits.unary_workers, limits.unary_queue, "rpc-unary"),
      stream_threads_(limits.streams, "rpc-stream"),
      calls_(std::make_unique<CallsInFlight>()) {}

RpcServer::~RpcServer() {
  if (server_) {
    server_->Shutdown(std::chrono::system_clock::now());
    server_->Wait();
  }
}

common::Error RpcServer::Start() {
  if (common::Error err = Listen()) return err;
  Serve();
  return {};
}

common::Error RpcServer::Listen() {
  common::MutexLock lock(&mu_);
  if (listened_) return common::Error::New("the server is already listening");
  listened_ = true;
  if (shutdown_) return {};
  if (register_fn_) register_fn_(registrar_);
  if (conf_.Health) registrar_.RegisterService(health_.Desc());
  // Ready from here on for the dev server's health route.
  observability::AddReadinessProbe("rpc-" + conf_.ListenOn);
  unary_service_ = std::make_unique<UnaryService>(registrar_, chain_, &unary_pool_);
  router_ = std::make_unique<Router>(registrar_, chain_, &stream_threads_);

  ReserveSpareDescriptor();
  // Debian's absl is built with its debugging checks on, which record every
  // lock the library takes in one process-wide lock-order graph behind a
  // global lock; a serving process runs without that check.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  grpc::ServerBuilder builder;
  builder.AddListeningPort(GrpcListenAddress(conf_.ListenOn), grpc::InsecureServerCredentials(),
                           &port_);
  ApplyTransportSettings(&builder);
  if (!unary_service_->empty()) builder.RegisterService(unary_service_.get());
  builder.RegisterCallbackGenericService(router_.get());
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> counters;
  counters.push_back(calls_->Factory());
  builder.experimental().SetInterceptorCreators(std::move(counters));
  server_ = builder.BuildAndStart();
  if (!server_ || port_ == 0) {
    server_.reset();
    return common::Error::New(ListenFailure(conf_.ListenOn));
  }
  ready_ = true;
  return {};
}

void RpcServer::Serve() {
  grpc::Server* server;
  {
    common::MutexLock lock(&mu_);
    server = server_.get();
  }
  if (server) server->Wait();
}

void RpcServer::Shutdown(std::chrono::nanoseconds grace) {
  common::MutexLock lock(&mu_);
  shutdown_ = true;
  ready_ = false;
  health_.Shutdown();
  if (!server_) return;
  grpc_server* core = server_->c_server();
  std::thread cutter(
      [this, core] { calls_->CutWhenIdle([core] { grpc_server_cancel_all_calls(core); }); });
  auto deadline = std::chrono::system_clock::now() +
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(grace);
  server_->Shutdown(deadline);
  calls_->StopCutting();
  cutter.join();
}

void RpcServer::Stop() { (void)logging::Close(); }  // the process is ending

}  // namespace envelope
