#include "service/envelope/links/shedding_link.h"

#include "service/logging/logging.h"
#include "service/observability/alert.h"
#include "service/observability/cpu/cpu_sampler.h"

namespace envelope {

namespace {

std::function<int64_t()> CpuOrProcess(std::function<int64_t()> cpu) {
  if (cpu) return cpu;
  observability::ProcessCpu();  // starts sampling now
  return [] { return observability::CpuUsage(); };
}

void LogAndReport(const std::string& reason) {
  logging::Errorf("{}", reason);
  observability::ReportAlert(reason);
}

// Whether the call ended on its deadline (the time-out's answer).
bool EndedOnDeadline(const common::Error& err) {
  if (!err) return false;
  if (err.Is(common::ErrDeadlineExceeded())) return true;
  std::optional<grpc::StatusCode> code = err.status_code();
  return code && *code == grpc::StatusCode::DEADLINE_EXCEEDED;
}

}  // namespace

const common::Error& ErrServiceOverloaded() {
  static const common::Error e = common::Error::New("service overloaded");
  return e;
}

SheddingLink::SheddingLink(Options options)
    : options_(std::move(options)),
      shedder_({options_.cpu_threshold, CpuOrProcess(options_.cpu), options_.clock}),
      stat_("rpc", CpuOrProcess(options_.cpu)) {
  if (!options_.on_drop) options_.on_drop = LogAndReport;
  if (options_.minute_stats) stat_.Start();
}

void SheddingLink::Intercept(const common::Context& ctx, const MessagePtr& req,
                             const UnaryServerInfo&, const UnaryNext& next, UnaryDone done) {
  stat_.IncTotal();
  shedding::Shedder::Ticket ticket;
  shedding::Shedder::Refusal refusal;
  if (!shedder_.Allow(&ticket, &refusal)) {
    stat_.IncDrop();
    if (options_.count_drop) options_.count_drop();
    options_.on_drop(refusal.Text());
    return done({nullptr, ErrServiceOverloaded()});
  }
  stat_.IncPass();
  // A fault passing through leaves the flight without feeding the window.
  UnaryDone finished([this, ticket, done](UnaryResult result) {
    shedder_.Finish(ticket, result.fault != nullptr || EndedOnDeadline(result.err));
    done(std::move(result));
  });
  try {
    next(ctx, req, finished);
  } catch (...) {
    if (finished.Claim()) shedder_.Finish(ticket, true);
    throw;
  }
}

}  // namespace envelope
