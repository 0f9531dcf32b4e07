/*
 * Ties each key of the settings group to the DevServerConf member that holds it, with its default
 * written as text; Host alone has no default and is marked optional, so leaving it out is
 * accepted.
 */
#include "service/observability/dev_server_conf.h"

namespace observability {

config_loader::GroupOf<DevServerConf> DevServerKeys() {
  using config_loader::Props;
  using D = DevServerConf;
  config_loader::GroupOf<D> g;
  g.Field("Enabled", &D::Enabled, Props().Default("true"))
      .Field("Host", &D::Host, Props().Optional())
      .Field("Port", &D::Port, Props().Default("6060"))
      .Field("MetricsPath", &D::MetricsPath, Props().Default("/metrics"))
      .Field("HealthPath", &D::HealthPath, Props().Default("/healthz"))
      .Field("EnableMetrics", &D::EnableMetrics, Props().Default("true"))
      .Field("EnablePprof", &D::EnablePprof, Props().Default("true"));
  return g;
}

}  // namespace observability
