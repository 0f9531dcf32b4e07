/*
 * Builds the schema of the link switches, with the statistics group nested in it as an optional
 * part.
 */
#include "service/envelope/middlewares_conf.h"

namespace envelope {

config_loader::GroupOf<MiddlewaresConf> MiddlewaresKeys() {
  using config_loader::Props;
  using M = MiddlewaresConf;
  // Supplies the defaults of the switches only; StatConf, when present, takes those of its own
  // keys.
  const M d;
  config_loader::GroupOf<M> g;
  g.Field("Trace", &M::Trace, Props().DefaultOf(d.Trace))
      .Field("Recover", &M::Recover, Props().DefaultOf(d.Recover))
      .Field("Stat", &M::Stat, Props().DefaultOf(d.Stat))
      .Group("StatConf", &M::StatConf, StatConfKeys(), Props().Optional())
      .Field("Prometheus", &M::Prometheus, Props().DefaultOf(d.Prometheus))
      .Field("Breaker", &M::Breaker, Props().DefaultOf(d.Breaker));
  return g;
}

}  // namespace envelope
