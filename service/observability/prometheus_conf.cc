/*
 * Binds the group's keys to the PrometheusConf members: Host may be absent, while Port and Path
 * have defaults, given as text.
 */
#include "service/observability/prometheus_conf.h"

namespace observability {

config_loader::GroupOf<PrometheusConf> PrometheusKeys() {
  using config_loader::Props;
  using P = PrometheusConf;
  config_loader::GroupOf<P> g;
  g.Field("Host", &P::Host, Props().Optional())
      .Field("Port", &P::Port, Props().Default("9101"))
      .Field("Path", &P::Path, Props().Default("/metrics"));
  return g;
}

}  // namespace observability
