/*
 * Draws trace and span identifiers from a generator that each thread owns, so no lock is needed. A
 * thread's first RandomU64 call seeds its generator; NewTraceId and NewSpanId copy the drawn words
 * into bytes and draw again on all zeros.
 */
#include "service/observability/tracing/ids.h"

#include <cstring>
#include <random>
#include <thread>

namespace tracing {

namespace {

uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

struct Xoshiro {
  uint64_t s[4];
  Xoshiro() {
    std::random_device rd;
    // splitmix64 spreads the seed over the whole state.
    uint64_t z =
        (uint64_t{rd()} << 32) ^ rd() ^ std::hash<std::thread::id>{}(std::this_thread::get_id());
    // The state must not be all zero, or Next would return 0 forever. The four values of z differ
    // and the mixing is one-to-one, so at most one word can be 0.
    for (uint64_t& w : s) {
      z += 0x9e3779b97f4a7c15ULL;
      uint64_t x = z;
      x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
      x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
      w = x ^ (x >> 31);
    }
  }
  uint64_t Next() {
    uint64_t result = Rotl(s[1] * 5, 7) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = Rotl(s[3], 45);
    return result;
  }
};

}  // namespace

uint64_t RandomU64() {
  thread_local Xoshiro rng;
  return rng.Next();
}

TraceId NewTraceId() {
  TraceId id;
  uint64_t hi, lo;
  do {
    hi = RandomU64();
    lo = RandomU64();
  } while (hi == 0 && lo == 0);
  std::memcpy(id.data(), &hi, 8);
  std::memcpy(id.data() + 8, &lo, 8);
  return id;
}

SpanId NewSpanId() {
  SpanId id;
  uint64_t v;
  do {
    v = RandomU64();
  } while (v == 0);
  std::memcpy(id.data(), &v, 8);
  return id;
}

}  // namespace tracing
