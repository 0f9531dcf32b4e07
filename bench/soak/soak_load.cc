// Load client of the soak benchmark: a mix of the five methods over several
// build/action processes (one per storage mode), first closed-loop for a
// capacity probe (which also warms them up), then open-loop at a share of the
// measured capacity (or a fixed rate), every call's answer checked as it comes.
//
// Writes are grouped by IP: each process has kGroups groups, a group holds the
// actions of one IP (a new IP after kRowsPerIp adds) and runs one call at a
// time, so that what a query by IP must answer is known exactly. An action's
// fields are derived from its id, IP and version (0 for the add, 1.. for
// updates). A query must answer every action whose writes were all answered
// OK, in its last OK'd version; an action with a failed write (its outcome is
// unknown: the log service exchange outlives a timed-out call) may be missing
// and may read as any version sent. Anything else is a wrong answer.
//
// Standard output: "probe <calls/s>", "rate <calls/s>", a progress line every
// 10 s, then "status <mode> <method> <code> <count>" per outcome (code 17:
// the refusals of the service's bulkheads and breakers), "late <n>"
// (calls started more than 100 ms behind schedule) and "wrong <n>". Wrong
// answers are described on standard error. The ledger, for the stored-state
// check afterwards, has one line per action and per conditions call:
//   add,<id>,<mode>,<ip>,<add ok 0/1>,<all writes ok 0/1>,<last OK'd version>,<versions sent>
//   cond,<marker>,<ok 0/1>
// Usage: soak_load --ledger=F --fixture=HOST:PORT --probe=S (--share=X | --rate=N)
//                  --seconds=S --prefix=P mode@host:port...
#include <grpcpp/grpcpp.h>
#include <httplib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/proto/action.grpc.pb.h"

namespace {

using Clock = std::chrono::steady_clock;
using Fields = std::array<std::string, 12>;

constexpr int kGroups = 64;
constexpr std::size_t kRowsPerIp = 4;
constexpr int kProbeWorkers = 16, kWorkers = 128;
constexpr auto kCallDeadline = std::chrono::seconds(10);
constexpr auto kLate = std::chrono::milliseconds(100);

enum Method { kPing, kAdd, kByIp, kUpdate, kConditions, kMethods };
const char* const kMethodNames[] = {"Ping", "AddActionLog", "GetActionLogByIp", "UpdateActionLog",
                                    "GetActionsByConditions"};
// Status codes, and one more: the refusals of the service's own guards, told
// apart by their text: a bulkhead full while its dependency is slow
// (UNAVAILABLE "... busy ..."), an open breaker (UNAVAILABLE from the
// envelope's, UNKNOWN from the store's, "circuit breaker is open").
constexpr int kRefused = 17, kCodes = 18;

bool IsRefusal(const grpc::Status& s) {
  const bool breaker = s.error_message().find("circuit breaker is open") != std::string::npos;
  return (s.error_code() == grpc::StatusCode::UNAVAILABLE &&
          (breaker || s.error_message().find(" busy") != std::string::npos)) ||
         (s.error_code() == grpc::StatusCode::UNKNOWN && breaker);
}

uint64_t SplitMix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The mix: 15 % Ping, 30 % add, 25 % query by IP, 20 % update, 10 % conditions.
Method MethodOf(uint64_t h) {
  const int r = static_cast<int>(h % 100);
  return r < 15 ? kPing : r < 45 ? kAdd : r < 70 ? kByIp : r < 90 ? kUpdate : kConditions;
}

// The twelve stored fields of version k of an action, in column order
// (bench/soak/run derives the same to check the stored rows).
Fields FieldsOf(const std::string& id, const std::string& ip, int k) {
  const std::string v = " v" + std::to_string(k);
  return {id,
          "subject-" + id,
          "张三 " + id + v,
          "desc <&> \"q\"" + v,
          "user",
          ip,
          k == 0 ? "add" : "update",
          "object-" + id,
          "对象" + v,
          "object of " + id,
          "/soak?id=" + id + "&v=" + std::to_string(k),
          "2026-01-01 00:00:00"};
}

// The payload for the log service: the fields under the wire names, and the version.
std::string DocOf(const Fields& f, int k) {
  static const char* const kNames[] = {
      "id",         "subjectId",     "subjectName", "subjectDescription", "subjectType",
      "ip",         "subjectAction", "objectId",    "objectName",         "objectDescription",
      "requestUrl", "executeDate"};
  nlohmann::json doc;
  for (std::size_t i = 0; i < f.size(); ++i) doc[kNames[i]] = f[i];
  doc["version"] = k;
  return doc.dump();
}

template <class Msg>
void Fill(const Fields& f, const std::string& data, Msg* m) {
  m->set_id(f[0]);
  m->set_subjectid(f[1]);
  m->set_subjectname(f[2]);
  m->set_subjectdescription(f[3]);
  m->set_subjecttype(f[4]);
  m->set_ip(f[5]);
  m->set_subjectaction(f[6]);
  m->set_objectid(f[7]);
  m->set_objectname(f[8]);
  m->set_objectdescription(f[9]);
  m->set_requesturl(f[10]);
  m->set_executedate(f[11]);
  m->set_data(data);
}

bool SameFields(const action::ActionModel& m, const Fields& f) {
  action::ActionModel want;
  Fill(f, "", &want);
  return m.SerializeAsString() == want.SerializeAsString();
}

struct Action {
  std::string id, ip;
  bool add_ok = false;
  bool clean = true;  // every write answered OK
  int last_ok = -1;   // version
  int sent = 0;       // highest version sent
};

struct Group {
  std::mutex mu;
  int index = 0, generation = 0;
  std::string ip;
  std::vector<Action*> rows;  // the actions of ip
};

struct Target {
  int mode = 0;
  std::string address;
  std::unique_ptr<action::Action::Stub> stub;
  std::vector<std::unique_ptr<Group>> groups;
  std::atomic<unsigned> next_group{0};
  std::mutex actions_mu;
  std::deque<Action> actions;
  long next_id = 0;
  std::atomic<long> counts[kMethods][kCodes] = {};  // calls by method and status code
};

class Soak {
 public:
  Soak(std::vector<std::unique_ptr<Target>> targets, std::string prefix)
      : targets_(std::move(targets)), prefix_(std::move(prefix)) {}

  // Runs call number n (its target, method and choices follow from n).
  void Run(uint64_t n) {
    Target& t = *targets_[n % targets_.size()];
    const uint64_t h = SplitMix(n);
    Method m = MethodOf(h);
    if (m == kPing) return Ping(t);
    if (m == kConditions) return Conditions(t, n);
    std::unique_lock<std::mutex> lock;
    Group& g = Lock(t, &lock);
    if (m == kUpdate) {
      std::vector<Action*> live;
      for (Action* a : g.rows) {
        if (a->add_ok) live.push_back(a);
      }
      if (live.empty()) return Add(t, g);  // nothing to update yet
      return Update(t, *live[(h >> 32) % live.size()]);
    }
    return m == kAdd ? Add(t, g) : ByIp(t, g);
  }

  long calls() const { return calls_; }
  long errors() const { return errors_; }
  long wrong() const { return wrong_; }
  std::atomic<long> late{0};

  void Report(FILE* out) const {
    for (const auto& t : targets_) {
      for (int m = 0; m < kMethods; ++m) {
        for (int c = 0; c < kCodes; ++c) {
          if (long n = t->counts[m][c]) {
            std::fprintf(out, "status %d %s %d %ld\n", t->mode, kMethodNames[m], c, n);
          }
        }
      }
    }
  }

  bool WriteLedger(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    for (const auto& t : targets_) {
      for (const Action& a : t->actions) {
        std::fprintf(f, "add,%s,%d,%s,%d,%d,%d,%d\n", a.id.c_str(), t->mode, a.ip.c_str(), a.add_ok,
                     a.clean, a.last_ok, a.sent);
      }
    }
    for (const auto& [marker, ok] : conditions_)
      std::fprintf(f, "cond,%s,%d\n", marker.c_str(), ok);
    return std::fclose(f) == 0;
  }

 private:
  Group& Lock(Target& t, std::unique_lock<std::mutex>* lock) {
    for (int tries = 0; tries < kGroups; ++tries) {
      Group& g = *t.groups[t.next_group++ % kGroups];
      std::unique_lock<std::mutex> l(g.mu, std::try_to_lock);
      if (l.owns_lock()) {
        *lock = std::move(l);
        return g;
      }
    }
    Group& g = *t.groups[t.next_group++ % kGroups];
    *lock = std::unique_lock<std::mutex>(g.mu);
    return g;
  }

  template <class Call>
  grpc::Status Timed(Target& t, Method m, Call call) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
    grpc::Status s = call(&ctx);
    ++calls_;
    int code = static_cast<int>(s.error_code());
    if (code < 0 || code >= kRefused) code = grpc::StatusCode::UNKNOWN;
    if (IsRefusal(s)) code = kRefused;
    if (!s.ok()) {
      ++errors_;
      if (t.counts[m][code] < 3) {
        std::lock_guard<std::mutex> lock(err_mu_);
        std::fprintf(stderr, "soak_load: mode %d %s: %d %s\n", t.mode, kMethodNames[m],
                     static_cast<int>(s.error_code()), s.error_message().c_str());
      }
    }
    ++t.counts[m][code];
    return s;
  }

  void Wrong(const Target& t, const std::string& what) {
    if (++wrong_ <= 20) {
      std::lock_guard<std::mutex> lock(err_mu_);
      std::fprintf(stderr, "soak_load: wrong answer from mode %d (%s): %s\n", t.mode,
                   t.address.c_str(), what.c_str());
    }
  }

  // The answer of an add or update: empty in mode 0, the log service's
  // reply otherwise.
  template <class Resp>
  bool Expected(const Target& t, const Resp& r, const std::string& msg) const {
    if (t.mode == 0) return !r.success() && r.msg().empty() && r.code() == 0;
    return r.success() && r.code() == 200 && r.msg() == msg;
  }

  void Ping(Target& t) {
    action::Request req;
    req.set_ping(prefix_);
    action::Response resp;
    grpc::Status s =
        Timed(t, kPing, [&](grpc::ClientContext* c) { return t.stub->Ping(c, req, &resp); });
    if (s.ok() && !resp.pong().empty()) Wrong(t, "Ping answered pong " + resp.pong());
  }

  void Conditions(Target& t, uint64_t n) {
    const std::string marker = prefix_ + "-c" + std::to_string(n);
    action::GetActionsByConditionsRequest req;
    req.set_conditions(nlohmann::json{{"soak", marker}, {"n", n}}.dump());
    action::GetActionsByConditionsResponse resp;
    grpc::Status s = Timed(t, kConditions, [&](grpc::ClientContext* c) {
      return t.stub->GetActionsByConditions(c, req, &resp);
    });
    if (s.ok() &&
        (resp.has_data() || !resp.msg().empty() || resp.code() != 0 || !resp.msgid().empty())) {
      Wrong(t, "GetActionsByConditions answered " + resp.ShortDebugString());
    }
    std::lock_guard<std::mutex> lock(err_mu_);
    conditions_.emplace_back(marker, s.ok());
  }

  void Add(Target& t, Group& g) {
    if (g.rows.size() >= kRowsPerIp || g.ip.empty()) {
      g.ip = "10." + std::to_string(t.mode) + "." + std::to_string(g.index) + "." +
             std::to_string(g.generation++);
      g.rows.clear();
    }
    Action* a;
    {
      std::lock_guard<std::mutex> lock(t.actions_mu);
      a = &t.actions.emplace_back();
      a->id = prefix_ + "-" + std::to_string(t.mode) + "-" + std::to_string(t.next_id++);
    }
    a->ip = g.ip;
    g.rows.push_back(a);
    const Fields f = FieldsOf(a->id, a->ip, 0);
    action::AddActionLogRequest req;
    Fill(f, DocOf(f, 0), &req);
    action::AddActionLogResponse resp;
    grpc::Status s =
        Timed(t, kAdd, [&](grpc::ClientContext* c) { return t.stub->AddActionLog(c, req, &resp); });
    if (!s.ok()) {
      a->clean = false;
    } else if (!Expected(t, resp, "added " + a->id)) {
      a->clean = false;
      Wrong(t, "AddActionLog " + a->id + " answered " + resp.ShortDebugString());
    } else {
      a->add_ok = true;
      a->last_ok = 0;
    }
  }

  void Update(Target& t, Action& a) {
    const int k = ++a.sent;
    const Fields f = FieldsOf(a.id, a.ip, k);
    action::UpdateActionLogRequest req;
    Fill(f, DocOf(f, k), &req);
    action::UpdateActionLogResponse resp;
    grpc::Status s = Timed(
        t, kUpdate, [&](grpc::ClientContext* c) { return t.stub->UpdateActionLog(c, req, &resp); });
    if (!s.ok()) {
      a.clean = false;
    } else if (!Expected(t, resp, "updated " + a.id + " v" + std::to_string(k))) {
      a.clean = false;
      Wrong(t, "UpdateActionLog " + a.id + " v" + std::to_string(k) + " answered " +
                   resp.ShortDebugString());
    } else {
      a.last_ok = k;
    }
  }

  void ByIp(Target& t, Group& g) {
    action::GetActionLogByIpRequest req;
    req.set_ip(g.ip.empty() ? "10.255.255.255" : g.ip);
    action::GetActionLogByIpResponse resp;
    grpc::Status s = Timed(
        t, kByIp, [&](grpc::ClientContext* c) { return t.stub->GetActionLogByIp(c, req, &resp); });
    if (!s.ok()) return;
    std::string why = CheckRows(g, resp);
    if (!why.empty()) Wrong(t, "GetActionLogByIp " + req.ip() + ": " + why);
  }

  // Why the answer of a query by the group's IP is wrong; empty when it is right.
  static std::string CheckRows(const Group& g, const action::GetActionLogByIpResponse& resp) {
    if (resp.total() != resp.data_size()) {
      return "total " + std::to_string(resp.total()) + " with " + std::to_string(resp.data_size()) +
             " entries";
    }
    std::set<std::string> seen;
    for (const action::ActionModel& m : resp.data()) {
      const Action* a = nullptr;
      for (const Action* r : g.rows) {
        if (r->id == m.id()) a = r;
      }
      if (a == nullptr) return "an action of another IP or never added: " + m.ShortDebugString();
      if (!seen.insert(a->id).second) return "action " + a->id + " twice";
      bool matches = false;
      for (int k = a->clean ? a->last_ok : 0; k <= (a->clean ? a->last_ok : a->sent); ++k) {
        matches = matches || SameFields(m, FieldsOf(a->id, a->ip, k));
      }
      if (!matches) {
        return "action " + a->id + " (last OK'd version " + std::to_string(a->last_ok) +
               ") reads " + m.ShortDebugString();
      }
    }
    for (const Action* r : g.rows) {
      if (r->add_ok && !seen.count(r->id)) return "action " + r->id + " missing";
    }
    return {};
  }

  std::vector<std::unique_ptr<Target>> targets_;
  const std::string prefix_;
  std::atomic<long> calls_{0}, errors_{0}, wrong_{0};
  std::mutex err_mu_;
  std::vector<std::pair<std::string, bool>> conditions_;
};

std::string Flag(int argc, char** argv, const std::string& name, const std::string& fallback) {
  const std::string key = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind(key, 0) == 0) return argv[i] + key.size();
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string ledger = Flag(argc, argv, "ledger", "");
  const std::string fixture = Flag(argc, argv, "fixture", "");
  const double probe_s = std::atof(Flag(argc, argv, "probe", "10").c_str());
  const double share = std::atof(Flag(argc, argv, "share", "0.7").c_str());
  const double fixed_rate = std::atof(Flag(argc, argv, "rate", "0").c_str());
  const double seconds = std::atof(Flag(argc, argv, "seconds", "0").c_str());
  const std::string prefix = Flag(argc, argv, "prefix", "soak");
  std::vector<std::unique_ptr<Target>> targets;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t at = arg.find('@');
    if (arg.rfind("--", 0) == 0 || at == std::string::npos) continue;
    auto t = std::make_unique<Target>();
    t->mode = std::atoi(arg.substr(0, at).c_str());
    t->address = arg.substr(at + 1);
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(-1);
    t->stub = action::Action::NewStub(
        grpc::CreateCustomChannel(t->address, grpc::InsecureChannelCredentials(), args));
    for (int g = 0; g < kGroups; ++g) {
      t->groups.push_back(std::make_unique<Group>());
      t->groups.back()->index = g;
    }
    targets.push_back(std::move(t));
  }
  if (ledger.empty() || fixture.empty() || seconds <= 0 || targets.empty() || probe_s <= 0 ||
      (fixed_rate <= 0 && share <= 0)) {
    std::fprintf(stderr,
                 "usage: %s --ledger=F --fixture=HOST:PORT --probe=S (--share=X | --rate=N) "
                 "--seconds=S --prefix=P mode@host:port...\n",
                 argv[0]);
    return 2;
  }
  Soak soak(std::move(targets), prefix);
  std::atomic<uint64_t> next{0};

  // Capacity probe: a fixed number of calls outstanding, the log service
  // fast. It also warms the processes up (connections, pools) when the rate
  // is given.
  double rate = fixed_rate;
  {
    const auto end = Clock::now() + std::chrono::duration<double>(probe_s);
    std::vector<std::thread> probe;
    for (int i = 0; i < kProbeWorkers; ++i) {
      probe.emplace_back([&] {
        while (Clock::now() < end) soak.Run(next++);
      });
    }
    for (auto& th : probe) th.join();
    std::printf("probe %.1f\n", static_cast<double>(next) / probe_s);
    if (rate <= 0) rate = share * static_cast<double>(next) / probe_s;
  }
  httplib::Client log_service("http://" + fixture);
  if (auto r = log_service.Post("/soak/slow", "", "text/plain"); !r || r->status != 200) {
    std::fprintf(stderr, "soak_load: cannot make the log service slow\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("rate %.1f\n", rate);
  std::fflush(stdout);

  // Open loop: call j starts at start + j / rate, whatever the answers.
  const uint64_t base = next;
  const auto total = static_cast<uint64_t>(rate * seconds);
  const auto start = Clock::now();
  const auto interval = std::chrono::duration<double>(1.0 / rate);
  std::atomic<uint64_t> slot{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&] {
      for (uint64_t j = slot++; j < total; j = slot++) {
        const auto at =
            start + std::chrono::duration_cast<Clock::duration>(interval * static_cast<double>(j));
        std::this_thread::sleep_until(at);
        if (Clock::now() - at > kLate) ++soak.late;
        soak.Run(base + j);
      }
    });
  }
  std::atomic<bool> done{false};
  std::thread progress([&] {
    for (int s = 10; !done; s += 10) {
      while (!done && Clock::now() < start + std::chrono::seconds(s)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (done) break;
      std::printf("t=%d calls=%ld errors=%ld wrong=%ld late=%ld\n", s, soak.calls(), soak.errors(),
                  soak.wrong(), soak.late.load());
      std::fflush(stdout);
    }
  });
  for (auto& th : workers) th.join();
  done = true;
  progress.join();
  soak.Report(stdout);
  std::printf("late %ld\nwrong %ld\n", soak.late.load(), soak.wrong());
  if (!soak.WriteLedger(ledger)) {
    std::fprintf(stderr, "soak_load: cannot write %s\n", ledger.c_str());
    return 1;
  }
  return 0;
}
