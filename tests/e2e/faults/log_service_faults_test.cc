// The log service misbehaving, seen through build/action in storage mode 1:
// what the caller of AddActionLog gets, what the log files say, and that
// Ping still answers afterwards.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/action/rpc/internal/svc/servicecontext.h"
#include "tests/e2e/faults/fault_instance.h"
#include "tests/e2e/faults/scripted_peer.h"

namespace faulttest {
namespace {

using namespace std::chrono_literals;

using grpc::StatusCode;

constexpr char kInfoLabel[] = "请求接口的参数为：";

Settings LogServiceMode(const ScriptedPeer& peer, int timeout_ms) {
  Settings s;
  s.mode = 1;
  s.log_base = peer.Url("");
  s.timeout_ms = timeout_ms;
  return s;
}

action::AddActionLogRequest AddRequest(const std::string& data) {
  action::AddActionLogRequest r;
  r.set_id("log-service");
  r.set_subjectid("s");
  r.set_objectid("o");
  r.set_data(data);
  return r;
}

TEST(LogServiceFaultsTest, WhatTheCallerAndTheLogSeeForEachMisbehaviour) {
  ScriptedPeer peer;
  FaultInstance s(LogServiceMode(peer, 3000));
  ASSERT_TRUE(s.ready()) << s.process().Stderr();
  const std::string url = peer.Url("/add");
  const std::string failure = "Post \"" + url + "\": ";
  const std::string ok_reply = HttpReply(200, R"({"code":200,"msg":"ok","data":true})");

  struct Case {
    std::string name;
    PeerScript script;
    StatusCode code;
    std::string message;      // exact
    bool reported;            // an error record with the message in error.log
    bool success = false;     // the answer's success, when OK
    int64_t answer_code = 0;  // the answer's code, when OK
  } cases[] = {
      {"slow, below the time-out", Reply(ok_reply, 1500ms), StatusCode::OK, "", false, true, 200},
      {"500 with a JSON object", Reply(HttpReply(500, R"({"code":500,"msg":"失败","data":false})")),
       StatusCode::OK, "", false, false, 500},
      {"500 with a page", Reply(HttpReply(500, "<html>Internal Server Error</html>")),
       StatusCode::UNKNOWN,
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last "
       "read: '<'",
       false},
      {"garbage in place of a reply", Reply("\x16\x03\x01 these bytes are no HTTP\r\n\r\n"),
       StatusCode::UNKNOWN, failure + "Received HTTP/0.9 when not allowed", true},
      {"closing mid-reply", Reply(ok_reply.substr(0, ok_reply.size() - 10)), StatusCode::UNKNOWN,
       failure + "transfer closed with 10 bytes remaining to read", true},
      {"closing without a reply", Reply(""), StatusCode::UNKNOWN,
       failure + "Empty reply from server", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.Follow(c.script);
    const std::string data = R"({"case":)" + std::to_string(n++) + "}";
    action::AddActionLogResponse out;
    grpc::Status st = s.Add(AddRequest(data), &out);
    EXPECT_EQ(st.error_code(), c.code) << st.error_message();
    EXPECT_EQ(st.error_message(), c.message);
    if (st.ok()) {
      EXPECT_EQ(out.success(), c.success);
      EXPECT_EQ(out.code(), c.answer_code);
    }
    // Every call logs its payload before the exchange; build, send and read
    // failures are reported, a reply that is no JSON is not.
    EXPECT_TRUE(s.WaitForLog("access.log", Logged(kInfoLabel + data)));
    if (c.reported) {
      EXPECT_TRUE(s.WaitForLog("error.log", Logged(c.message))) << s.LogFile("error.log");
    } else if (!c.message.empty()) {
      EXPECT_EQ(s.LogFile("error.log").find(Logged(c.message)), std::string::npos);
    }
    EXPECT_TRUE(s.Ping().ok());
  }
}

// A log service that takes requests and never answers: each caller gets the
// time-out, the exchanges hold at most their bulkhead's places (further calls
// are refused at once), Ping keeps answering, and at the exchanges' own bound
// each ends with a reported failure and gives its place back.
TEST(LogServiceFaultsTest, AHungLogServiceHoldsPlacesOnlyUntilTheExchangeBound) {
  ScriptedPeer peer;
  peer.Follow(Hang());
  // The default time-out: the callers all reach the log service before the
  // first of them times out (and counts against the method's breaker).
  FaultInstance s(LogServiceMode(peer, 2000));
  ASSERT_TRUE(s.ready()) << s.process().Stderr();

  // The bulkhead of the log service's exchanges, at its size with the time-out on.
  constexpr int kPlaces = svc::kMaxLogServiceExchanges;
  const std::string busy =
      "log service busy: " + std::to_string(kPlaces) + " exchanges already under way";
  std::vector<std::thread> callers;
  std::vector<grpc::Status> answers(kPlaces + 4);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    callers.emplace_back([&, i] {
      action::AddActionLogResponse out;
      answers[i] = s.Add(AddRequest(R"({"hung":)" + std::to_string(i) + "}"), &out);
    });
    if (i + 1 == kPlaces) {
      // The first ones hold every place before the others come.
      for (auto end = Clock::now() + 10s; peer.held() < kPlaces && Clock::now() < end;) {
        std::this_thread::sleep_for(10ms);
      }
    }
  }
  for (auto& t : callers) t.join();
  const auto held_since = Clock::now();
  EXPECT_EQ(peer.held(), kPlaces);
  int timed_out = 0, refused = 0;
  for (const grpc::Status& st : answers) {
    if (st.error_code() == StatusCode::DEADLINE_EXCEEDED &&
        st.error_message() == "context deadline exceeded") {
      ++timed_out;
    } else if ((st.error_code() == StatusCode::UNAVAILABLE && st.error_message() == busy) ||
               (st.error_code() == StatusCode::UNKNOWN &&
                st.error_message() == "circuit breaker is open")) {
      ++refused;
    } else {
      ADD_FAILURE() << st.error_code() << " " << st.error_message();
    }
  }
  EXPECT_EQ(timed_out, kPlaces);
  EXPECT_EQ(refused, static_cast<int>(answers.size()) - kPlaces);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(s.Ping({}, 1s).ok()) << "Ping while the places are held";

  // The bound of one exchange (60 s) ends them; the log says so for each.
  const std::string timeout_record =
      Logged("Post \"" + peer.Url("/add") + "\": Operation timed out after 60");
  const auto waited = Clock::now() - held_since;
  EXPECT_EQ(s.CountInLog("error.log", timeout_record, kPlaces,
                         std::chrono::duration_cast<std::chrono::milliseconds>(75s - waited)),
            kPlaces)
      << s.LogFile("error.log");

  // The places are free again: the next call reaches the (now answering) service.
  peer.Follow(Reply(HttpReply(200, R"({"code":200,"msg":"ok","data":true})")));
  int before = peer.requests();
  action::AddActionLogResponse out;
  grpc::Status st;
  for (auto end = Clock::now() + 15s; Clock::now() < end; std::this_thread::sleep_for(500ms)) {
    st = s.Add(AddRequest(R"({"after":1})"), &out);
    if (st.ok()) break;
  }
  ASSERT_TRUE(st.ok()) << st.error_code() << " " << st.error_message();
  EXPECT_TRUE(out.success());
  EXPECT_EQ(peer.requests(), before + 1);
  EXPECT_TRUE(s.Ping().ok());
}

}  // namespace
}  // namespace faulttest
