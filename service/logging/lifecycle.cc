// Set-up, close and severe exit of the process-wide log system.
#include <unistd.h>

#include <cstdio>

#include "common/sync/mutex.h"
#include "service/logging/color.h"
#include "service/logging/console_writer.h"
#include "service/logging/file_destination.h"
#include "service/logging/logging.h"
#include "service/logging/settings.h"
#include "service/logging/stack_cooldown.h"

namespace logging {

namespace {

common::Mutex g_state_mu;  // set-up, close and reset
bool g_set_up ABSL_GUARDED_BY(g_state_mu) = false;

}  // namespace

common::Error SetUp(const LogConf& conf) {
  common::MutexLock lock(&g_state_mu);
  if (g_set_up) return {};
  g_set_up = true;
  ColorOn();  // decide the colour now, at start

  auto* s = new Settings(CurrentSettings());
  if (conf.Level == "debug") s->threshold = kDebugThreshold;
  if (conf.Level == "info") s->threshold = kInfoThreshold;
  if (conf.Level == "error") s->threshold = kErrorThreshold;
  if (conf.Level == "severe") s->threshold = kSevereThreshold;
  if (!conf.Stat) s->stat = false;
  if (!conf.TimeFormat.empty()) s->layout = new TimeLayout(conf.TimeFormat);
  s->max_content = conf.MaxContentLength;
  s->plain_encoding = conf.Encoding == "plain";
  s->stack_cooldown_ms = conf.StackCooldownMillis;
  ReplaceSettings(s);

  if (conf.Mode != "file" && conf.Mode != "volume") return {};
  auto dir = LogDirectory(conf);
  if (!dir.ok()) return dir.error();
  auto dest = FileDestination::Open(conf, *dir);
  if (!dest.ok()) return dest.error();
  ReplaceDestination(dest->release());
  return {};
}

common::Error Close() {
  Destination* old;
  {
    common::MutexLock lock(&g_state_mu);
    old = ReplaceDestination(new ConsoleWriter);
  }
  return old->Close();
}

[[noreturn]] void SevereExit(const common::Error& err) {
  std::string text = err.text() + "\n\n" + CurrentStack();
  WriteDatedStderr(text);
  Severe(text);
  (void)Close();  // the severe record must reach its file before the process ends
  std::fflush(nullptr);
  ::_exit(1);
}

void Restart(const Environment& env) {
  (void)Close();  // a fresh log whatever the old one did
  common::MutexLock lock(&g_state_mu);
  g_set_up = false;
  auto* s = new Settings;
  s->env = env;
  ReplaceSettings(s);
  ProcessStackCooldown().Reset();
}

}  // namespace logging
