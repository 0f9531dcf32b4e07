#include "cmd/action/rpc/internal/logic/curlpool.h"

#include <gtest/gtest.h>

#include <thread>

namespace logic {
namespace {

using Clock = HandlePool::Clock;

Clock::time_point fake_now = Clock::time_point() + std::chrono::hours(1);
Clock::time_point FakeNow() { return fake_now; }

// Handles are told apart by a tag kept in a field the pool leaves alone; a
// new handle has none.
std::string Take(HandlePool& pool, const std::string& origin) {
  std::unique_ptr<KeptHandle> kept = pool.Acquire(origin);
  EXPECT_NE(kept, nullptr);
  std::string tag = kept->header_lines;
  return tag;  // and the handle is closed
}

// Files a new handle with this tag as idle, a second after the last one.
void Give(HandlePool& pool, const std::string& origin, const std::string& tag) {
  fake_now += std::chrono::seconds(1);
  auto kept = std::make_unique<KeptHandle>();
  kept->easy = curl_easy_init();
  kept->origin = origin;
  kept->header_lines = tag;
  pool.Release(std::move(kept));
}

TEST(HandlePoolTest, TakesTheMostRecentIdleHandleOfTheOrigin) {
  HandlePool pool({}, &FakeNow);
  Give(pool, "http://a:80", "a1");
  Give(pool, "http://a:80", "a2");
  Give(pool, "http://b:80", "b1");
  EXPECT_EQ(pool.idle(), 3u);
  EXPECT_EQ(Take(pool, "http://a:80"), "a2");
  EXPECT_EQ(Take(pool, "http://a:80"), "a1");
  EXPECT_EQ(Take(pool, "http://a:80"), "");  // none left: a new one
  EXPECT_EQ(Take(pool, "http://b:80"), "b1");
  EXPECT_EQ(pool.idle(), 0u);
}

TEST(HandlePoolTest, PrefersTheHandleThisThreadGaveBack) {
  HandlePool pool({}, &FakeNow);
  Give(pool, "http://a:80", "mine");
  std::thread([&] { Give(pool, "http://a:80", "theirs"); }).join();
  EXPECT_EQ(Take(pool, "http://a:80"), "mine");
  EXPECT_EQ(Take(pool, "http://a:80"), "theirs");
}

TEST(HandlePoolTest, ClosesTheOldestBeyondTheBounds) {
  HandlePool pool({.max_idle = 3, .max_idle_per_origin = 2}, &FakeNow);
  Give(pool, "http://a:80", "a1");
  Give(pool, "http://a:80", "a2");
  Give(pool, "http://a:80", "a3");  // a1 goes: two per origin
  EXPECT_EQ(pool.idle(), 2u);
  Give(pool, "http://b:80", "b1");
  Give(pool, "http://c:80", "c1");  // a2 goes: the oldest of all
  EXPECT_EQ(pool.idle(), 3u);
  EXPECT_EQ(Take(pool, "http://a:80"), "a3");
  EXPECT_EQ(Take(pool, "http://a:80"), "");
  EXPECT_EQ(Take(pool, "http://b:80"), "b1");
  EXPECT_EQ(Take(pool, "http://c:80"), "c1");
}

TEST(HandlePoolTest, HandlesIdleTooLongAreClosedNotReused) {
  HandlePool pool({.max_idle_time = std::chrono::seconds(90)}, &FakeNow);
  Give(pool, "http://a:80", "a1");
  Give(pool, "http://a:80", "a2");
  fake_now += std::chrono::seconds(89);
  EXPECT_EQ(Take(pool, "http://a:80"), "a2");  // idle 89 s: still fit
  fake_now += std::chrono::seconds(2);
  EXPECT_EQ(Take(pool, "http://a:80"), "");  // a1 idle 92 s
  EXPECT_EQ(pool.idle(), 0u);

  // Idle handles of an origin no longer asked for are closed too.
  Give(pool, "http://b:80", "b1");
  fake_now += std::chrono::seconds(100);
  Give(pool, "http://c:80", "c1");
  EXPECT_EQ(pool.idle(), 1u);
  EXPECT_EQ(Take(pool, "http://c:80"), "c1");
}

}  // namespace
}  // namespace logic
