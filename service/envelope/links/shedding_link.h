// Load shedding link (unary calls only): counts every call for the shedding
// statistics and asks the shedder. A refused call never reaches the rest of
// the chain: it is counted as a drop (shedding statistics and the server's
// call statistics), its reason "dropreq, …" is logged at the error level and
// raised as an alert report, and it ends with "service overloaded" (UNKNOWN).
// An admitted call ending with the deadline's error is reported to the
// shedder as failed, any other ending as passed; it stays in the shedder's
// flight until the rest of the chain has returned (an operation that runs on
// past its deadline still counts). Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/err/error.h"
#include "service/envelope/chain.h"
#include "service/observability/clock.h"
#include "service/shedding/shedder.h"
#include "service/shedding/shedding_stat.h"

namespace envelope {

// "service overloaded": compare with Is().
const common::Error& ErrServiceOverloaded();

class SheddingLink : public UnaryLink {
 public:
  struct Options {
    int64_t cpu_threshold = 900;
    // The smoothed CPU usage; default the process's sampler.
    std::function<int64_t()> cpu;
    // Counts a drop in the server's call statistics; may be empty.
    std::function<void()> count_drop;
    // Receives the reason of each drop; default: error record and alert report.
    std::function<void(const std::string&)> on_drop;
    observability::Clock clock;
    // Writes the minute's shedding statistics as a stat record.
    bool minute_stats = true;
  };

  explicit SheddingLink(Options options);

  void Intercept(const common::Context& ctx, const MessagePtr& req, const UnaryServerInfo& info,
                 const UnaryNext& next, UnaryDone done) override;
  bool MayBlock() const override { return false; }

  shedding::SheddingStat& stat() { return stat_; }
  const shedding::Shedder& shedder() const { return *shedder_; }

 private:
  struct Flight;
  Options options_;
  std::shared_ptr<shedding::Shedder> shedder_;
  shedding::SheddingStat stat_;
};

}  // namespace envelope
