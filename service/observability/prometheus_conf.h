// The `Prometheus` settings: the metrics endpoint. Left out of the file (a
// default-constructed PrometheusConf, Host empty), there is no endpoint; a
// group that is present takes the defaults of PrometheusKeys.
#pragma once

#include <cstdint>
#include <string>

#include "service/config_loader/schema.h"

namespace observability {

struct PrometheusConf {
  // Address to listen on; empty: no metrics endpoint.
  std::string Host;
  int64_t Port = 0;
  // The route that answers the scrape.
  std::string Path;
};

// The keys of the group, in the file's order.
config_loader::GroupOf<PrometheusConf> PrometheusKeys();

}  // namespace observability
