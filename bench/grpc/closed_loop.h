// A closed-loop load of asynchronous unary calls of one method of the Action
// service: `outstanding` slots, each starting its next call from the answer
// of its last, over the given channels in turn, until `more` says no. Every
// call's latency and every failure are kept per slot (a slot runs one call at
// a time, so no lock is taken on the way). Run returns once every slot has
// stopped; the results are read afterwards.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/proto/action.grpc.pb.h"

namespace benchgrpc {

using Clock = std::chrono::steady_clock;

// `channels` stubs to `target`, each over a connection of its own.
inline std::vector<std::unique_ptr<action::Action::Stub>> Stubs(const std::string& target,
                                                                int channels) {
  std::vector<std::unique_ptr<action::Action::Stub>> stubs;
  for (int i = 0; i < channels; ++i) {
    grpc::ChannelArguments args;
    args.SetInt("bench.channel", i);  // a connection of its own per channel
    stubs.push_back(action::Action::NewStub(
        grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args)));
  }
  return stubs;
}

template <class Req, class Resp>
class ClosedLoop {
 public:
  using Done = std::function<void(grpc::Status)>;
  // Starts one call of the method on `stub`; `done` takes its answer.
  using Start = std::function<void(action::Action::Stub& stub, grpc::ClientContext* ctx,
                                   const Req* req, Resp* resp, Done done)>;
  // Writes the request of call number `n` (counted over the run, from 0).
  using Fill = std::function<void(long n, Req* req)>;
  // Whether call number `n` is to be started; asked once per call, from any thread.
  using More = std::function<bool(long n)>;

  // Every call carries `traceparent` as metadata unless it is empty, and
  // `deadline` from its start unless it is zero.
  ClosedLoop(const std::vector<std::unique_ptr<action::Action::Stub>>& stubs, int outstanding,
             Start start, Fill fill, std::string traceparent = "",
             std::chrono::milliseconds deadline = std::chrono::milliseconds(0))
      : stubs_(stubs),
        start_(std::move(start)),
        fill_(std::move(fill)),
        traceparent_(std::move(traceparent)),
        deadline_(deadline),
        slots_(static_cast<std::size_t>(outstanding)) {}

  // Runs until `more` says no and every slot's last call has answered;
  // returns the time from the first start to the last answer. May be run
  // again; each run starts with empty results.
  Clock::duration Run(More more) {
    more_ = std::move(more);
    issued_ = 0;
    for (Slot& s : slots_) {
      s.latencies.clear();
      s.failures.clear();
    }
    auto start = Clock::now();
    active_ = static_cast<int>(slots_.size());
    for (std::size_t i = 0; i < slots_.size(); ++i) Issue(i);
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return active_ == 0; });
    return Clock::now() - start;
  }

  // The latencies of every call of the last run, unsorted.
  std::vector<Clock::duration> Latencies() const {
    std::vector<Clock::duration> all;
    for (const Slot& s : slots_) all.insert(all.end(), s.latencies.begin(), s.latencies.end());
    return all;
  }
  // The failed calls of the last run, by "<status code> <message>".
  std::map<std::string, long> Failures() const {
    std::map<std::string, long> all;
    for (const Slot& s : slots_) {
      for (const auto& [what, n] : s.failures) all[what] += n;
    }
    return all;
  }

 private:
  struct Slot {
    std::unique_ptr<grpc::ClientContext> ctx;
    Req req;
    Resp resp;
    Clock::time_point start;
    std::vector<Clock::duration> latencies;
    std::map<std::string, long> failures;
  };

  void Issue(std::size_t i) {
    const long n = issued_.fetch_add(1);
    if (!more_(n)) {
      std::lock_guard<std::mutex> lock(mu_);
      if (--active_ == 0) cv_.notify_all();
      return;
    }
    Slot& s = slots_[i];
    s.ctx = std::make_unique<grpc::ClientContext>();
    if (!traceparent_.empty()) s.ctx->AddMetadata("traceparent", traceparent_);
    fill_(n, &s.req);
    s.start = Clock::now();
    if (deadline_.count() > 0) s.ctx->set_deadline(std::chrono::system_clock::now() + deadline_);
    start_(*stubs_[i % stubs_.size()], s.ctx.get(), &s.req, &s.resp,
           [this, i](grpc::Status st) { Answered(i, st); });
  }

  void Answered(std::size_t i, const grpc::Status& st) {
    Slot& s = slots_[i];
    s.latencies.push_back(Clock::now() - s.start);
    if (!st.ok()) {
      ++s.failures[std::to_string(static_cast<int>(st.error_code())) + " " + st.error_message()];
    }
    Issue(i);
  }

  const std::vector<std::unique_ptr<action::Action::Stub>>& stubs_;
  const Start start_;
  const Fill fill_;
  const std::string traceparent_;
  const std::chrono::milliseconds deadline_;
  std::vector<Slot> slots_;
  More more_;
  std::atomic<long> issued_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  int active_ = 0;
};

}  // namespace benchgrpc
