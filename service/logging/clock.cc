#include "service/logging/clock.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "service/logging/test_hooks.h"

namespace logging {

namespace {

std::chrono::steady_clock::time_point ProcessStart() {
  static const auto start = std::chrono::steady_clock::now();
  return start;
}
// Fixes the start while the process initialises, before any record asks for it.
const auto kStartTouched = ProcessStart();

std::atomic<SysTime (*)()> g_now{nullptr};
std::atomic<int64_t (*)()> g_mono{nullptr};

// Fixed zone for tests; g_zone_gen invalidates the per-thread caches.
std::atomic<bool> g_fixed_zone{false};
std::atomic<int> g_fixed_offset{0};
std::atomic<uint64_t> g_zone_gen{0};
char g_fixed_name[16] = {};

struct Cache {
  int64_t sec = INT64_MIN;
  uint64_t gen = UINT64_MAX;
  LocalTime local;
};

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

void Compute(int64_t sec, LocalTime* out) {
  std::tm tm{};
  if (g_fixed_zone.load(std::memory_order_acquire)) {
    int offset = g_fixed_offset.load(std::memory_order_relaxed);
    time_t shifted = static_cast<time_t>(sec + offset);
    gmtime_r(&shifted, &tm);
    Fill(tm, out);
    out->offset = offset;
    std::memcpy(out->zone, g_fixed_name, sizeof out->zone);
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
  auto hook = g_now.load(std::memory_order_acquire);
  return hook != nullptr ? hook() : std::chrono::system_clock::now();
}

int64_t MonoMillis() {
  auto hook = g_mono.load(std::memory_order_acquire);
  if (hook != nullptr) return hook();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               ProcessStart())
      .count();
}

LocalTime ToLocal(SysTime t) {
  thread_local Cache cache;
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t sec = FloorDiv(ns, 1000000000);
  uint64_t gen = g_zone_gen.load(std::memory_order_acquire);
  if (cache.sec != sec || cache.gen != gen) {
    Compute(sec, &cache.local);
    cache.sec = sec;
    cache.gen = gen;
  }
  LocalTime out = cache.local;
  out.nanos = static_cast<int>(ns - sec * 1000000000);
  return out;
}

namespace testhooks {

void SetClock(SysTime (*now)(), int64_t (*mono_millis)()) {
  g_now.store(now, std::memory_order_release);
  g_mono.store(mono_millis, std::memory_order_release);
}

void SetFixedZone(int offset_seconds, const std::string& name) {
  std::memset(g_fixed_name, 0, sizeof g_fixed_name);
  std::strncpy(g_fixed_name, name.c_str(), sizeof g_fixed_name - 1);
  g_fixed_offset.store(offset_seconds, std::memory_order_relaxed);
  g_fixed_zone.store(true, std::memory_order_release);
  g_zone_gen.fetch_add(1, std::memory_order_acq_rel);
}

void ClearFixedZone() {
  g_fixed_zone.store(false, std::memory_order_release);
  g_zone_gen.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace testhooks

}  // namespace logging
