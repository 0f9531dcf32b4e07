/*
 * Reads the wall and monotonic clocks, each replaceable by a function of the environment, and
 * breaks moments into local fields. ToLocal runs the zone conversion in Compute only when the
 * second or the environment differs from what the thread cached, then sets the nanoseconds on a
 * copy.
 */
#include "service/logging/clock.h"

#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "service/logging/settings.h"

namespace logging {

namespace {

// A function-local static, so another static initialiser that asks earlier still gets a start, and
// later calls return the same moment.
std::chrono::steady_clock::time_point ProcessStart() {
  static const auto start = std::chrono::steady_clock::now();
  return start;
}
// Fixes the start while the process initialises, before any record asks for it.
const auto kStartTouched = ProcessStart();

// A moment of one environment; a new environment (never freed, so never
// at the same address) invalidates it.
struct Cache {
  int64_t sec = INT64_MIN;
  const Environment* env = nullptr;
  LocalTime local;
};

// Rounds down where / rounds toward zero: for -1 ns, -1 / 1000000000 is 0 and becomes -1, so nanos
// comes out as 999999999 instead of negative.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

void Fill(const std::tm& tm, LocalTime* out) {
  out->year = tm.tm_year + 1900;
  out->month = tm.tm_mon + 1;
  out->day = tm.tm_mday;
  out->hour = tm.tm_hour;
  out->minute = tm.tm_min;
  out->second = tm.tm_sec;
  out->weekday = tm.tm_wday;
  out->yearday = tm.tm_yday + 1;
}

void Compute(int64_t sec, const std::optional<FixedZone>& fixed, LocalTime* out) {
  std::tm tm{};
  if (fixed) {
    // Shifting the second first lets gmtime_r yield the fixed zone's fields without the system
    // zone: an offset of 3600 turns 00:00 UTC into 01:00.
    time_t shifted = static_cast<time_t>(sec + fixed->offset_seconds);
    gmtime_r(&shifted, &tm);
    Fill(tm, out);
    out->offset = fixed->offset_seconds;
    std::memset(out->zone, 0, sizeof out->zone);
    // Copying at most 15 bytes into the zeroed array keeps a final NUL; a longer name is cut.
    std::strncpy(out->zone, fixed->name.c_str(), sizeof out->zone - 1);
    return;
  }
  time_t t = static_cast<time_t>(sec);
  localtime_r(&t, &tm);
  Fill(tm, out);
  out->offset = static_cast<int>(tm.tm_gmtoff);
  std::memset(out->zone, 0, sizeof out->zone);
  if (tm.tm_zone != nullptr) std::strncpy(out->zone, tm.tm_zone, sizeof out->zone - 1);
}

}  // namespace

SysTime Now() {
  auto now = CurrentSettings().env.now;
  return now != nullptr ? now() : std::chrono::system_clock::now();
}

int64_t MonoMillis() {
  auto mono = CurrentSettings().env.mono_millis;
  if (mono != nullptr) return mono();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               ProcessStart())
      .count();
}

LocalTime ToLocal(SysTime t) {
  thread_local Cache cache;
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t sec = FloorDiv(ns, 1000000000);
  const Environment* env = &CurrentSettings().env;
  if (cache.sec != sec || cache.env != env) {
    Compute(sec, env->zone, &cache.local);
    cache.sec = sec;
    cache.env = env;
  }
  LocalTime out = cache.local;
  out.nanos = static_cast<int>(ns - sec * 1000000000);
  return out;
}

}  // namespace logging
