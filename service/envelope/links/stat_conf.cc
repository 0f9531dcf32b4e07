/*
 * Binds the statistics keys to StatConfConf: an absent threshold becomes 500ms, and the method
 * list may be missing.
 */
#include "service/envelope/links/stat_conf.h"

namespace envelope {

config_loader::GroupOf<StatConfConf> StatConfKeys() {
  using config_loader::Props;
  using S = StatConfConf;
  config_loader::GroupOf<S> g;
  g.Field("SlowThreshold", &S::SlowThreshold, Props().Default("500ms"))
      .Field("IgnoreContentMethods", &S::IgnoreContentMethods, Props().Optional());
  return g;
}

}  // namespace envelope
