/*
 * Keeps the service's metrics in one process-wide object, made by whichever accessor is called
 * first. Its construction registers the process metrics and then the families, each under its own
 * name. Callers record straight into a family, while the registry holds shared pointers to the
 * families' sources only to expose them. Removing a family therefore leaves the references handed
 * out earlier valid.
 */
#include "service/observability/metrics.h"

#include <memory>

#include "service/observability/metrics_process.h"

namespace observability {

namespace {

// Upper bounds in milliseconds, inclusive: an rpc of 10 ms counts in the bucket of 10, one of 1200
// ms only in the implied +Inf. Each histogram family copies its list when Families is built.
const std::vector<double> kRpcBuckets = {5, 10, 25, 50, 100, 250, 500, 1000};
const std::vector<double> kClientBuckets = {5, 10, 25, 50, 100, 250, 500, 1000, 2500};

struct Families {
  std::shared_ptr<HistogramVec> rpc_duration = std::make_shared<HistogramVec>(
      "rpc_server_requests_duration_ms", "rpc server requests duration(ms).",
      std::vector<std::string>{"method"}, kRpcBuckets);
  std::shared_ptr<CounterVec> rpc_code = std::make_shared<CounterVec>(
      "rpc_server_requests_code_total", "rpc server requests code count.",
      std::vector<std::string>{"method", "code"});
  std::shared_ptr<HistogramVec> sql_duration = std::make_shared<HistogramVec>(
      "sql_client_requests_duration_ms", "mysql client requests duration(ms).",
      std::vector<std::string>{"command"}, kClientBuckets);
  std::shared_ptr<CounterVec> sql_error = std::make_shared<CounterVec>(
      "sql_client_requests_error_total", "mysql client requests error count.",
      std::vector<std::string>{"command", "error"});
  std::shared_ptr<HistogramVec> redis_duration = std::make_shared<HistogramVec>(
      "redis_client_requests_duration_ms", "redis client requests duration(ms).",
      std::vector<std::string>{"command"}, kClientBuckets);
  std::shared_ptr<CounterVec> redis_error = std::make_shared<CounterVec>(
      "redis_client_requests_error_total", "redis client requests error count.",
      std::vector<std::string>{"command", "error"});

  // Both registration and removal walk this list, so a family left out of it would still record
  // but never be exposed.
  std::vector<std::shared_ptr<const FamilySource>> All() const {
    return {rpc_duration, rpc_code, sql_duration, sql_error, redis_duration, redis_error};
  }
};

// Lives until the process ends (never destroyed, so late recording is safe).
struct Process {
  MetricsRegistry registry;
  Families families;
  Process() {
    (void)registry.Register("process", std::make_shared<ProcessMetrics>());  // fixed names
    // The result can be dropped because the names are distinct, which rules out the duplicate
    // error.
    for (const auto& f : families.All()) (void)registry.Register(f->name(), f->collectable());
  }
};

// The language runs a local static's initialiser once even when threads race here, so all callers
// share one registry.
Process& TheProcess() {
  static Process* p = new Process();
  return *p;
}

}  // namespace

MetricsRegistry& DefaultRegistry() { return TheProcess().registry; }
HistogramVec& RpcServerRequestsDuration() { return *TheProcess().families.rpc_duration; }
CounterVec& RpcServerRequestsCode() { return *TheProcess().families.rpc_code; }
HistogramVec& SqlClientRequestsDuration() { return *TheProcess().families.sql_duration; }
CounterVec& SqlClientRequestsError() { return *TheProcess().families.sql_error; }
HistogramVec& RedisClientRequestsDuration() { return *TheProcess().families.redis_duration; }
CounterVec& RedisClientRequestsError() { return *TheProcess().families.redis_error; }

void RemoveMetricFamilies() {
  Process& p = TheProcess();
  // A second call finds nothing to remove and changes nothing, as the result of Unregister is
  // ignored.
  for (const auto& f : p.families.All()) p.registry.Unregister(f->name());
}

}  // namespace observability
