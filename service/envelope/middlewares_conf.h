// The `Middlewares` settings: which links of the envelope's chain are on. The
// group is always read, so a default-constructed MiddlewaresConf holds the
// defaults of the file: MiddlewaresKeys takes them from it.
#pragma once

#include "service/config_loader/schema.h"
#include "service/envelope/links/stat_conf.h"

namespace envelope {

struct MiddlewaresConf {
  bool Trace = true;    // a span per call
  bool Recover = true;  // a fault becomes INTERNAL "panic: ..."
  bool Stat = true;     // call statistics and the per-call log line
  StatConfConf StatConf;
  bool Prometheus = true;  // call metrics
  bool Breaker = true;     // a breaker per method
};

// The keys of the group, in the file's order.
config_loader::GroupOf<MiddlewaresConf> MiddlewaresKeys();

}  // namespace envelope
