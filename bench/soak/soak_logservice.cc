// The log service of the soak benchmark: an HTTP server on a loopback port
// that keeps the action documents it is sent, answers the add, update, query
// by IP and conditions exchanges the way the service expects, and checks each
// request's method, headers and body form. Once told (POST /soak/slow) it is
// sometimes slow: a seeded sequence delays 2 % of the exchanges by
// 300-1500 ms and 0.1 % by SLOW_OVERTIME_MS (beyond the service's call
// time-out), before the request is acted on. GET /soak/dump answers what it
// holds, one tab-separated record a line:
//   doc <id> <adds> <updates> <last document>
//   cond <marker> <count>
//   stat <name> <value>       (requests, slow, overtime, malformed, foreign,
//                              unknown_updates)
//   bad <reason>              (the first malformed requests, with their body)
// Usage: soak_logservice <port> <seed> <X-Source-Ip> <Content-Type>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using json = nlohmann::json;

constexpr char kAdd[] = "/tolva-log-service/log-report/add";
constexpr char kUpdate[] = "/tolva-log-service/log-report/update";
constexpr char kQuery[] = "/tolva-log-service/log-report/query";
constexpr char kConditions[] = "/tolva-log-service/log-report/submitLog";
constexpr double kSlowShare = 0.02, kOvertimeShare = 0.001;
constexpr int kSlowMinMs = 300, kSlowMaxMs = 1500;
constexpr size_t kReservedEntries = size_t{1} << 21;
// The conditions endpoint's port is built into the service, so other programs
// on the machine (tests of other checkouts) may post there too: conditions
// without the soak's marker are counted apart and do not count as faults.
constexpr char kNoMarker[] = "conditions without a soak marker";

uint64_t SplitMix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

class Store {
 public:
  Store(uint64_t seed, std::string source_ip, std::string content_type, int overtime_ms)
      : seed_(seed),
        source_ip_(std::move(source_ip)),
        content_type_(std::move(content_type)),
        overtime_ms_(overtime_ms) {
    // Room for a full run up front: growing a table of a few hundred
    // thousand entries rehashes it under the lock for 100 ms and more, which
    // would hold up every exchange at once, a stall no real log service
    // shows at fixed points of its history (the designed slowness is per
    // exchange, above). 30 minutes at the usual rates add about 400,000
    // documents and 200,000 conditions.
    docs_.reserve(kReservedEntries);
    by_ip_.reserve(kReservedEntries / 4);
    conditions_.reserve(kReservedEntries / 2);
  }

  void SetSlow() { slow_ = true; }

  // The delay of the next exchange, by the seeded sequence.
  std::chrono::milliseconds NextDelay() {
    const uint64_t n = requests_++;
    if (!slow_) return {};
    const uint64_t h = SplitMix(seed_ + n);
    const double u = static_cast<double>(h >> 11) * 0x1.0p-53;
    if (u < kOvertimeShare) {
      ++overtime_;
      return std::chrono::milliseconds(overtime_ms_);
    }
    if (u < kSlowShare) {
      ++slow_count_;
      return std::chrono::milliseconds(kSlowMinMs +
                                       static_cast<int>(h % (kSlowMaxMs - kSlowMinMs + 1)));
    }
    return {};
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(NextDelay());
    json reply;
    std::string why;
    try {
      why = Check(req);
    } catch (const json::exception& e) {
      why = e.what();
    }
    if (req.path == kConditions && why == kNoMarker) {
      ++foreign_;  // another program posting to the fixed conditions port
      reply = {{"code", 400}, {"msg", "not a soak call"}};
    } else if (!why.empty()) {
      Malformed(req.path + ": " + why + ": " + json(req.body.substr(0, 300)).dump());
      reply = {{"code", 400}, {"msg", "malformed: " + why}};
    } else if (req.path == kAdd) {
      reply = Add(json::parse(req.body), req.body);
    } else if (req.path == kUpdate) {
      reply = Update(json::parse(req.body), req.body);
    } else if (req.path == kQuery) {
      reply = Query(json::parse(req.body)["query"]["queryConditions"][0]["fieldValue"]);
    } else {
      const std::string marker = json::parse(req.body)["soak"];
      std::lock_guard<std::mutex> lock(mu_);
      ++conditions_[marker];
      reply = {{"code", 200}, {"msg", "ok"}, {"data", {{"received", marker}}}};
    }
    res.set_content(reply.dump(), "application/json");
  }

  std::string Dump() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string out;
    for (const auto& [id, d] : docs_) {
      out += "doc\t" + id + "\t" + std::to_string(d.adds) + "\t" + std::to_string(d.updates) +
             "\t" + d.text + "\n";
    }
    for (const auto& [marker, n] : conditions_) {
      out += "cond\t" + marker + "\t" + std::to_string(n) + "\n";
    }
    for (const auto& [name, v] : std::map<std::string, long>{{"requests", requests_.load()},
                                                             {"slow", slow_count_.load()},
                                                             {"overtime", overtime_.load()},
                                                             {"malformed", malformed_},
                                                             {"foreign", foreign_.load()},
                                                             {"unknown_updates", unknown_}}) {
      out += "stat\t" + name + "\t" + std::to_string(v) + "\n";
    }
    for (const std::string& why : bad_) out += "bad\t" + why + "\n";
    return out;
  }

 private:
  struct Doc {
    std::string ip;
    std::string text;  // the last document, as received
    int adds = 0, updates = 0;
  };

  // Why the request is not what the service must send; empty when it is.
  std::string Check(const httplib::Request& req) const {
    if (req.method != "POST") return "method " + req.method;
    if (req.get_header_value_count("X-Source-Ip") != 1 ||
        req.get_header_value("X-Source-Ip") != source_ip_) {
      return "X-Source-Ip " + req.get_header_value("X-Source-Ip");
    }
    if (req.get_header_value_count("Content-Type") != 1 ||
        req.get_header_value("Content-Type") != content_type_) {
      return "Content-Type " + req.get_header_value("Content-Type");
    }
    const json body = json::parse(req.body, nullptr, false);
    if (req.path == kConditions &&
        (!body.is_object() || !body.contains("soak") || !body["soak"].is_string())) {
      return kNoMarker;
    }
    if (!body.is_object()) return "body is not a JSON object";
    if (req.path == kAdd || req.path == kUpdate) {
      if (!body.contains("id") || !body["id"].is_string() || !body.contains("ip") ||
          !body["ip"].is_string()) {
        return "document without id or ip";
      }
    } else if (req.path == kQuery) {
      // The compact document with its members in name order, as sent.
      static const std::regex kTo(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
      const json& q = body.value("query", json());
      if (body.dump() != req.body || !q.is_object() || q.size() != 4 ||
          q.value("from", "") != "2023-12-20 00:00:00" || q.value("isBatchQuery", true) ||
          !q["queryConditions"].is_array() || q["queryConditions"].size() != 1 ||
          !q["to"].is_string() || !std::regex_match(q["to"].get<std::string>(), kTo)) {
        return "query document " + req.body;
      }
      const json& c = q["queryConditions"][0];
      if (!c.is_object() || c.size() != 3 || c.value("fieldName", "") != "Ip" ||
          c.value("operator", "") != "equal" || !c["fieldValue"].is_string()) {
        return "query condition " + req.body;
      }
    } else if (req.path != kConditions) {
      return "unknown path";
    }
    return {};
  }

  void Malformed(const std::string& why) {
    std::lock_guard<std::mutex> lock(mu_);
    ++malformed_;
    if (bad_.size() < 20) bad_.push_back(why);
  }

  json Add(const json& doc, const std::string& text) {
    const std::string id = doc["id"];
    std::lock_guard<std::mutex> lock(mu_);
    Doc& d = docs_[id];
    if (d.adds++ == 0) by_ip_[doc["ip"].get<std::string>()].push_back(id);
    d.ip = doc["ip"];
    d.text = text;
    return {{"code", 200}, {"msg", "added " + id}, {"data", true}};
  }

  json Update(const json& doc, const std::string& text) {
    const std::string id = doc["id"];
    std::lock_guard<std::mutex> lock(mu_);
    auto it = docs_.find(id);
    if (it == docs_.end()) {
      ++unknown_;
      return {{"code", 404}, {"msg", "unknown " + id}, {"data", false}};
    }
    ++it->second.updates;
    it->second.text = text;
    return {{"code", 200},
            {"msg", "updated " + id + " v" + std::to_string(doc.value("version", -1))},
            {"data", true}};
  }

  json Query(const std::string& ip) {
    json rows = json::array();
    std::lock_guard<std::mutex> lock(mu_);
    auto it = by_ip_.find(ip);
    if (it != by_ip_.end()) {
      for (const std::string& id : it->second) rows.push_back(json::parse(docs_[id].text));
    }
    const std::size_t total = rows.size();
    return {{"code", 200}, {"msg", "ok"}, {"data", {{"total", total}, {"rows", std::move(rows)}}}};
  }

  const uint64_t seed_;
  const std::string source_ip_, content_type_;
  const int overtime_ms_;
  std::atomic<bool> slow_{false};
  std::atomic<long> requests_{0}, slow_count_{0}, overtime_{0}, foreign_{0};
  std::mutex mu_;
  std::unordered_map<std::string, Doc> docs_;
  std::unordered_map<std::string, std::vector<std::string>> by_ip_;
  std::unordered_map<std::string, long> conditions_;
  long malformed_ = 0, unknown_ = 0;
  std::vector<std::string> bad_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <port> <seed> <X-Source-Ip> <Content-Type>\n", argv[0]);
    return 2;
  }
  const char* overtime = std::getenv("SLOW_OVERTIME_MS");
  Store store(std::strtoull(argv[2], nullptr, 10), argv[3], argv[4],
              overtime != nullptr ? std::atoi(overtime) : 2500);
  httplib::Server server;
  // A thread per open connection: the service keeps up to 64 idle pooled
  // handles with their connections, and slow replies hold theirs.
  server.new_task_queue = [] { return new httplib::ThreadPool(512); };
  server.set_keep_alive_max_count(1000000);
  server.set_keep_alive_timeout(30);
  server.set_tcp_nodelay(true);
  server.Post("/soak/slow", [&](const httplib::Request&, httplib::Response& res) {
    store.SetSlow();
    res.set_content("slow\n", "text/plain");
  });
  server.Get("/soak/dump", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(store.Dump(), "text/plain");
  });
  server.Post(".*",
              [&](const httplib::Request& req, httplib::Response& res) { store.Serve(req, res); });
  server.Get(".*",
             [&](const httplib::Request& req, httplib::Response& res) { store.Serve(req, res); });
  if (!server.bind_to_port("127.0.0.1", std::atoi(argv[1]))) {
    std::fprintf(stderr, "soak_logservice: cannot listen on 127.0.0.1:%s\n", argv[1]);
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
