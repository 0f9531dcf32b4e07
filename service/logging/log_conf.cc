/*
 * Binds each configuration key of the log group to its LogConf member, with a default or an
 * optional mark and, for four keys, the accepted words.
 */
#include "service/logging/log_conf.h"

namespace logging {

config_loader::GroupOf<LogConf> LogKeys() {
  using config_loader::Props;
  using L = LogConf;
  // Supplies the defaults below, so changing a member initialiser in LogConf also changes the
  // configuration default of the keys that use DefaultOf.
  const L d;
  // For keys with a closed word list: an absent Mode, for example, becomes "console" from d.Mode.
  auto choice = [](const std::string& def, std::vector<std::string> options) {
    return Props().DefaultOf(def).Options(std::move(options));
  };
  config_loader::GroupOf<L> g;
  g.Field("ServiceName", &L::ServiceName, Props().Optional())
      .Field("Mode", &L::Mode, choice(d.Mode, {"console", "file", "volume"}))
      .Field("Encoding", &L::Encoding, choice(d.Encoding, {"json", "plain"}))
      .Field("TimeFormat", &L::TimeFormat, Props().Optional())
      .Field("Path", &L::Path, Props().DefaultOf(d.Path))
      .Field("Level", &L::Level, choice(d.Level, {"debug", "info", "error", "severe"}))
      .Field("MaxContentLength", &L::MaxContentLength, Props().Optional())
      .Field("Compress", &L::Compress, Props().Optional())
      .Field("Stat", &L::Stat, Props().DefaultOf(d.Stat))
      .Field("KeepDays", &L::KeepDays, Props().Optional())
      .Field("StackCooldownMillis", &L::StackCooldownMillis,
             Props().DefaultOf(d.StackCooldownMillis))
      .Field("MaxBackups", &L::MaxBackups, Props().DefaultOf(d.MaxBackups))
      .Field("MaxSize", &L::MaxSize, Props().DefaultOf(d.MaxSize))
      .Field("Rotation", &L::Rotation, choice(d.Rotation, {"daily", "size"}));
  return g;
}

}  // namespace logging
