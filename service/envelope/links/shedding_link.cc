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

// One admitted call in the shedder's flight, until the last holder lets go.
// It keeps the shedder: an operation past its deadline may end after the
// link itself has gone.
struct SheddingLink::Flight {
  Flight(std::shared_ptr<shedding::Shedder> s, shedding::Shedder::Ticket t)
      : shedder(std::move(s)), ticket(t) {}
  ~Flight() { shedder->Finish(ticket, failed); }
  const std::shared_ptr<shedding::Shedder> shedder;
  const shedding::Shedder::Ticket ticket;
  bool failed = true;  // set by the answer, before the last holder lets go
};

const common::Error& ErrServiceOverloaded() {
  static const common::Error e = common::Error::New("service overloaded");
  return e;
}

SheddingLink::SheddingLink(Options options)
    : options_(std::move(options)),
      shedder_(std::make_shared<shedding::Shedder>(shedding::Shedder::Options{
          options_.cpu_threshold, CpuOrProcess(options_.cpu), options_.clock})),
      stat_("rpc", CpuOrProcess(options_.cpu)) {
  if (!options_.on_drop) options_.on_drop = LogAndReport;
  if (options_.minute_stats) stat_.Start();
}

void SheddingLink::Intercept(const common::Context& ctx, const MessagePtr& req,
                             const UnaryServerInfo&, const UnaryNext& next, UnaryDone done) {
  stat_.IncTotal();
  shedding::Shedder::Ticket ticket;
  shedding::Shedder::Refusal refusal;
  if (!shedder_->Allow(&ticket, &refusal)) {
    stat_.IncDrop();
    if (options_.count_drop) options_.count_drop();
    options_.on_drop(refusal.Text());
    return done({nullptr, ErrServiceOverloaded()});
  }
  stat_.IncPass();
  // The call leaves the flight when its work ends, not when it is answered:
  // `finished` is kept by the links further in until the rest of the chain
  // has returned, also when the time-out answered the caller long before (see
  // chain.h). An operation that runs on past its deadline still uses the
  // processor, and counting it keeps the shedder from admitting calls in its
  // place that would time out in turn. A fault passing through leaves the
  // flight without feeding the window, as the deadline's error does.
  auto flight = std::make_shared<Flight>(shedder_, ticket);
  UnaryDone finished([flight, done = std::move(done)](UnaryResult result) {
    flight->failed = result.fault != nullptr || EndedOnDeadline(result.err);
    done(std::move(result));
  });
  try {
    next(ctx, req, finished);
  } catch (...) {
    finished.Claim();  // `failed` stays true
    throw;
  }
}

}  // namespace envelope
