// The service's configuration file: every refusal and the values loaded, in
// YAML, JSON and TOML. Most cases edit one minimal valid file and run in all
// three formats; format-specific cases are written out in full.
#include "cmd/action/rpc/internal/config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

namespace config {
namespace {

using json = nlohmann::ordered_json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The minimal valid file: every mandatory key and nothing else.
json Minimal() {
  return json::parse(R"({
    "Name": "action.rpc",
    "ListenOn": "127.0.0.1:8080",
    "Mysql": {"DataSource": "user:pass@tcp(127.0.0.1:3306)/action"},
    "CacheRedis": [],
    "DatabaseStorageType": 0,
    "ThirdPartServerInfo": {"AddUrl": "http://h/add", "QueryUrl": "http://h/q", "UpdateUrl": "http://h/u",
                            "PostMethod": "POST", "GetMethod": "GET", "XSourceIp": "10.0.0.1",
                            "ContentType": "application/json"},
    "ActionInfo": {"Level": "info", "AppName": "a", "ServiceName": "s", "LogType": "t"}
  })");
}

// Block mappings, flow (JSON) sequences, double-quoted strings.
void WriteYaml(const json& v, int indent, std::string* out) {
  for (const auto& [key, val] : v.items()) {
    *out += std::string(indent, ' ') + key + ":";
    if (val.is_object() && !val.empty()) {
      *out += "\n";
      WriteYaml(val, indent + 2, out);
    } else {
      *out += " " + val.dump() + "\n";
    }
  }
}

std::string TomlValue(const json& v) {
  if (v.is_object()) {
    std::string s = "{";
    for (const auto& [key, val] : v.items()) {
      if (s.size() > 1) s += ", ";
      s += json(key).dump() + " = " + TomlValue(val);
    }
    return s + "}";
  }
  if (v.is_array()) {
    std::string s = "[";
    for (const auto& item : v) {
      if (s.size() > 1) s += ", ";
      s += TomlValue(item);
    }
    return s + "]";
  }
  return v.dump();
}

enum Format { kYaml = 1, kJson = 2, kToml = 4, kAll = 7 };

std::string Render(const json& v, Format f) {
  std::string out;
  switch (f) {
    case kYaml:
      WriteYaml(v, 0, &out);
      break;
    case kJson:
      out = v.dump(2);
      break;
    default:
      for (const auto& [key, val] : v.items())
        out += json(key).dump() + " = " + TomlValue(val) + "\n";
  }
  return out;
}

const char* Extension(Format f) { return f == kYaml ? ".yaml" : f == kJson ? ".json" : ".toml"; }

// Sets (or, without a value, removes) the key at a dotted path.
struct Edit {
  std::string path;
  std::optional<json> value;
};

json Apply(json doc, const std::vector<Edit>& edits) {
  for (const Edit& e : edits) {
    json* at = &doc;
    std::string rest = e.path;
    for (size_t dot; (dot = rest.find('.')) != std::string::npos; rest = rest.substr(dot + 1)) {
      at = &(*at)[rest.substr(0, dot)];
    }
    if (e.value) {
      (*at)[rest] = *e.value;
    } else {
      at->erase(rest);
    }
  }
  return doc;
}

class ConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "config_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Loads `text` from a file called `name`; the refusal text, or "" when it loads.
  std::string LoadText(const std::string& name, const std::string& text, Config* c) {
    return Load(Write(name, text), c).text();
  }

  std::string dir_;
};

struct Case {
  std::string name;
  std::vector<Edit> edits;
  std::string error;  // "" when the file loads
  std::function<void(const Config&)> check = nullptr;
  int formats = kAll;
};

TEST_F(ConfigTest, EditedMinimalFileInEveryFormat) {
  const Case cases[] = {
      {"minimal file takes the defaults",
       {},
       "",
       [](const Config& c) {
         EXPECT_EQ(c.Name, "action.rpc");
         EXPECT_EQ(c.ListenOn, "127.0.0.1:8080");
         EXPECT_EQ(c.Mode, "pro");
         EXPECT_EQ(c.Timeout, std::chrono::milliseconds(2000));
         EXPECT_EQ(c.CpuThreshold, 900);
         EXPECT_TRUE(c.Health);
         EXPECT_FALSE(c.Auth);
         EXPECT_FALSE(c.StrictControl);
         EXPECT_EQ(c.MetricsUrl, "");
         const auto& m = c.Middlewares;
         EXPECT_TRUE(m.Trace && m.Recover && m.Stat && m.Prometheus && m.Breaker);
         EXPECT_EQ(m.StatConf.SlowThreshold.count(), 0);
         EXPECT_EQ(c.Log.ServiceName, "");
         EXPECT_EQ(c.Log.Mode, "console");
         EXPECT_EQ(c.Log.Encoding, "json");
         EXPECT_EQ(c.Log.Path, "logs");
         EXPECT_EQ(c.Log.Level, "info");
         EXPECT_EQ(c.Log.Rotation, "daily");
         EXPECT_EQ(c.Log.StackCooldownMillis, 100);
         EXPECT_EQ(c.Log.MaxContentLength, 0u);
         EXPECT_TRUE(c.Log.Stat);
         EXPECT_FALSE(c.Log.Compress);
         // Absent optional groups: every key empty, no defaults.
         EXPECT_FALSE(c.DevServer.Enabled);
         EXPECT_EQ(c.DevServer.Port, 0);
         EXPECT_EQ(c.DevServer.HealthPath, "");
         EXPECT_EQ(c.Prometheus.Port, 0);
         EXPECT_EQ(c.Prometheus.Path, "");
         EXPECT_EQ(c.Telemetry.Sampler, 0);
         EXPECT_EQ(c.Telemetry.Batcher, "");
         EXPECT_FALSE(c.HasEtcd());
         EXPECT_EQ(c.Redis.Type, "");
         EXPECT_FALSE(c.Redis.NonBlock);
         EXPECT_EQ(c.Redis.PingTimeout.count(), 0);
         EXPECT_EQ(c.Mysql.DataSource, "user:pass@tcp(127.0.0.1:3306)/action");
         EXPECT_TRUE(c.CacheRedis.empty());
         EXPECT_EQ(c.DatabaseStorageType, 0);
         EXPECT_EQ(c.ThirdPartServerInfo.AddUrl, "http://h/add");
         EXPECT_EQ(c.ThirdPartServerInfo.ContentType, "application/json");
         EXPECT_EQ(c.ActionInfo.LogType, "t");
       }},
      {"present empty optional groups take their defaults",
       {{"DevServer", json::object()},
        {"Prometheus", json::object()},
        {"Telemetry", json::object()},
        {"Redis", json{{"Host", "r:6379"}, {"Key", "k"}}},
        {"Middlewares", json{{"StatConf", json::object()}}}},
       "",
       [](const Config& c) {
         EXPECT_TRUE(c.DevServer.Enabled);
         EXPECT_EQ(c.DevServer.Port, 6060);
         EXPECT_EQ(c.DevServer.MetricsPath, "/metrics");
         EXPECT_EQ(c.DevServer.HealthPath, "/healthz");
         EXPECT_TRUE(c.DevServer.EnableMetrics && c.DevServer.EnablePprof);
         EXPECT_EQ(c.Prometheus.Port, 9101);
         EXPECT_EQ(c.Prometheus.Path, "/metrics");
         EXPECT_EQ(c.Telemetry.Sampler, 1.0);
         EXPECT_EQ(c.Telemetry.Batcher, "jaeger");
         EXPECT_EQ(c.Redis.Type, "node");
         EXPECT_TRUE(c.Redis.NonBlock);
         EXPECT_EQ(c.Redis.PingTimeout, seconds(1));
         EXPECT_EQ(c.Middlewares.StatConf.SlowThreshold, milliseconds(500));
         EXPECT_TRUE(c.Middlewares.Trace);
       }},
      {"values of every kind",
       {{"Mode", "dev"},
        {"Log.Level", "error"},
        {"Log.MaxContentLength", 4294967295},
        {"Etcd", json{{"Hosts", {"127.0.0.1:2379", "h2"}},
                      {"Key", "action.rpc"},
                      {"ID", -5},
                      {"CertFile", "c"},
                      {"CertKeyFile", "k"},
                      {"CACertFile", "ca"}}},
        {"Telemetry",
         json{{"Sampler", 0.25}, {"OtlpHeaders", {{"X-Api-Key", "v"}, {"lower", "w"}}}}},
        {"Redis", json{{"Host", "r"}, {"Key", "k"}, {"PingTimeout", "1m30s"}, {"Type", "cluster"}}},
        {"CacheRedis", json::array({json{{"Host", "c1"}}, json{{"Host", "c2"}, {"Weight", 7}}})},
        {"Timeout", 0},
        {"CpuThreshold", 1000},
        {"Health", false},
        {"DatabaseStorageType", 2}},
       "",
       [](const Config& c) {
         EXPECT_EQ(c.Mode, "dev");
         EXPECT_EQ(c.Log.Level, "error");
         EXPECT_EQ(c.Log.MaxContentLength, 4294967295u);
         EXPECT_TRUE(c.HasEtcd());
         EXPECT_EQ(c.Etcd.Hosts, (std::vector<std::string>{"127.0.0.1:2379", "h2"}));
         EXPECT_EQ(c.Etcd.ID, -5);
         EXPECT_EQ(c.Etcd.CACertFile, "ca");
         EXPECT_EQ(c.Telemetry.Sampler, 0.25);
         EXPECT_EQ(c.Telemetry.OtlpHeaders,
                   (std::map<std::string, std::string>{{"X-Api-Key", "v"}, {"lower", "w"}}));
         EXPECT_EQ(c.Redis.PingTimeout, seconds(90));
         EXPECT_EQ(c.Redis.Type, "cluster");
         ASSERT_EQ(c.CacheRedis.size(), 2u);
         EXPECT_EQ(c.CacheRedis[0].Weight, 100);
         EXPECT_EQ(c.CacheRedis[0].Type, "node");
         EXPECT_TRUE(c.CacheRedis[0].NonBlock);
         EXPECT_EQ(c.CacheRedis[1].Host, "c2");
         EXPECT_EQ(c.CacheRedis[1].Weight, 7);
         EXPECT_EQ(c.Timeout, std::chrono::milliseconds(0));
         EXPECT_EQ(c.CpuThreshold, 1000);
         EXPECT_FALSE(c.Health);
         EXPECT_EQ(c.DatabaseStorageType, 2);
       }},
      {"keys match in any letter case",
       {{"ListenOn", std::nullopt},
        {"LISTENON", "0.0.0.0:1"},
        {"Mysql", std::nullopt},
        {"mysql", json{{"datasource", "d"}}}},
       "",
       [](const Config& c) {
         EXPECT_EQ(c.ListenOn, "0.0.0.0:1");
         EXPECT_EQ(c.Mysql.DataSource, "d");
       }},
      {"lower camel key",
       {{"ListenOn", std::nullopt}, {"listenOn", "0.0.0.0:2"}},
       "",
       [](const Config& c) { EXPECT_EQ(c.ListenOn, "0.0.0.0:2"); }},
      {"list and map written as JSON text",
       {{"Etcd", json{{"Hosts", R"(["a","b"])"}, {"Key", "k"}}},
        {"Telemetry", json{{"OtlpHeaders", R"({"K":"v"})"}}}},
       "",
       [](const Config& c) {
         EXPECT_EQ(c.Etcd.Hosts, (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(c.Telemetry.OtlpHeaders.at("K"), "v");
       }},
      {"CpuThreshold 0",
       {{"CpuThreshold", 0}},
       "",
       [](const Config& c) { EXPECT_EQ(c.CpuThreshold, 0); }},

      // Mandatory keys and groups.
      {"no Name", {{"Name", std::nullopt}}, R"(field "Name" is not set)"},
      {"no ListenOn", {{"ListenOn", std::nullopt}}, R"(field "ListenOn" is not set)"},
      {"no Mysql", {{"Mysql", std::nullopt}}, R"("Mysql" is not set)"},
      {"no Mysql.DataSource",
       {{"Mysql", json::object()}},
       R"(field "Mysql.DataSource" is not set)"},
      {"no CacheRedis", {{"CacheRedis", std::nullopt}}, R"(type mismatch for field "CacheRedis")"},
      {"CacheRedis element without Host",
       {{"CacheRedis", json::array({json::object()})}},
       R"(field "CacheRedis[0].Host" is not set)"},
      {"second CacheRedis element with a bad type",
       {{"CacheRedis", json::array({json{{"Host", "a"}}, json{{"Host", "b"}, {"Type", "x"}}})}},
       R"(error: value "x" is not defined in options "[node cluster]")"},
      {"no DatabaseStorageType",
       {{"DatabaseStorageType", std::nullopt}},
       R"(field "DatabaseStorageType" is not set)"},
      {"no ThirdPartServerInfo",
       {{"ThirdPartServerInfo", std::nullopt}},
       R"("ThirdPartServerInfo" is not set)"},
      {"no GetMethod",
       {{"ThirdPartServerInfo.GetMethod", std::nullopt}},
       R"(field "ThirdPartServerInfo.GetMethod" is not set)"},
      {"no ActionInfo", {{"ActionInfo", std::nullopt}}, R"("ActionInfo" is not set)"},
      {"no ActionInfo.LogType",
       {{"ActionInfo.LogType", std::nullopt}},
       R"(field "ActionInfo.LogType" is not set)"},
      {"Etcd without Key", {{"Etcd", json{{"Hosts", {"h"}}}}}, R"(field "etcd.Key" is not set)"},
      {"Etcd without Hosts",
       {{"Etcd", json{{"Key", "k"}}}},
       R"(type mismatch for field "etcd.Hosts")"},
      {"Redis without Host", {{"Redis", json{{"Key", "k"}}}}, R"(field "redis.Host" is not set)"},
      {"Redis without Key", {{"Redis", json{{"Host", "h"}}}}, R"(field "redis.Key" is not set)"},

      // Etcd TLS files go together.
      {"CertFile alone",
       {{"Etcd", json{{"Hosts", {"h"}}, {"Key", "k"}, {"CertFile", "c"}}}},
       R"(values for "certfile" and "certkeyfile" should be both provided or both not in "etcd")"},
      {"CertFile without CACertFile",
       {{"Etcd", json{{"Hosts", {"h"}}, {"Key", "k"}, {"CertFile", "c"}, {"CertKeyFile", "k"}}}},
       R"(values for "certfile" and "cacertfile" should be both provided or both not in "etcd")"},
      {"CertKeyFile without CertFile",
       {{"Etcd", json{{"Hosts", {"h"}}, {"Key", "k"}, {"CertKeyFile", "k"}}}},
       R"(values for "certfile" and "certkeyfile" should be both provided or both not in "etcd")"},

      // Kinds.
      {"number for a text key",
       {{"Name", 5}},
       R"(type mismatch for field "Name", expect "string", actual "string")"},
      {"number for Redis.Pass",
       {{"Redis", json{{"Host", "h"}, {"Key", "k"}, {"Pass", 123}}}},
       R"(type mismatch for field "redis.pass", expect "string", actual "string")"},
      {"number for Etcd.Key",
       {{"Etcd", json{{"Hosts", {"h"}}, {"Key", 7}}}},
       R"(type mismatch for field "etcd.Key", expect "string", actual "string")"},
      {"number for a boolean key",
       {{"Health", 1}},
       R"(type mismatch for field "health", expect "bool", actual "bool")"},
      {"text for a boolean key", {{"Health", "true"}}, R"(type mismatch for field "health")"},
      {"boolean for a text key", {{"Name", true}}, R"(type mismatch for field "Name")"},
      {"text for an integer key", {{"Timeout", "5"}}, R"(type mismatch for field "timeout")"},
      {"text for a group", {{"Log", "x"}}, R"(type mismatch for field "Log")"},
      {"list for a group", {{"Mysql", json::array()}}, R"(type mismatch for field "Mysql")"},
      {"mapping for a list",
       {{"CacheRedis", json{{"Host", "h"}}}},
       R"(type mismatch for field "CacheRedis")"},
      {"number for a list of text",
       {{"Etcd", json{{"Hosts", {1}}, {"Key", "k"}}}},
       R"(type mismatch for field "etcd.Hosts[0]", expect "string", actual "string")"},
      {"Timeout with a fraction",
       {{"Timeout", 1.5}},
       R"(strconv.ParseInt: parsing "1.5": invalid syntax)"},
      {"bad duration",
       {{"Redis", json{{"Host", "h"}, {"Key", "k"}, {"PingTimeout", "1 s"}}}},
       R"(time: invalid duration "1 s")"},
      {"duration as a bare number",
       {{"Redis", json{{"Host", "h"}, {"Key", "k"}, {"PingTimeout", 5}}}},
       R"(type mismatch for field "redis.pingtimeout")"},

      // Allowed values, range and width.
      {"Mode prod",
       {{"Mode", "prod"}},
       R"(error: value "prod" is not defined in options "[dev test rt pre pro]")"},
      {"Mode in capitals",
       {{"Mode", "DEV"}},
       R"(error: value "DEV" is not defined in options "[dev test rt pre pro]")"},
      {"Log.Level warn",
       {{"Log.Level", "warn"}},
       R"(error: value "warn" is not defined in options "[debug info error severe]")"},
      {"CpuThreshold 1001", {{"CpuThreshold", 1001}}, "wrong number range setting"},
      {"CpuThreshold -1", {{"CpuThreshold", -1}}, "wrong number range setting"},
      {"CpuThreshold 1.5 is in range but no integer",
       {{"CpuThreshold", 1.5}},
       R"(strconv.ParseInt: parsing "1.5": invalid syntax)"},
      {"MaxContentLength beyond 32 bits",
       {{"Log.MaxContentLength", 4294967296}},
       R"(parsing "4294967296" as uint32: value out of range)"},
      {"negative MaxContentLength",
       {{"Log.MaxContentLength", -1}},
       R"(strconv.ParseUint: parsing "-1": invalid syntax)"},
      {"Etcd.ID beyond 64 bits",
       {{"Etcd", json{{"Hosts", {"h"}}, {"Key", "k"}, {"ID", 9223372036854775808u}}}},
       R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)",
       nullptr,
       kYaml | kJson},

      // Headers the exporters send as call metadata or header lines.
      {"headers gRPC and HTTP accept",
       {{"Telemetry",
         json{{"OtlpHeaders", {{"X-Api-Key", "Bearer a.b-c_d ~!"}, {"trace-bin", "\u00e9\t"}}}}}},
       "",
       [](const Config& c) { EXPECT_EQ(c.Telemetry.OtlpHeaders.at("trace-bin"), "\u00e9\t"); }},
      {"header name with a space",
       {{"Telemetry", json{{"OtlpHeaders", {{"bad key", "v"}}}}}},
       R"(field "telemetry.otlpheaders": header name "bad key" must be one or more letters, )"
       R"(digits, '_', '.' or '-')"},
      {"pseudo-header name",
       {{"Telemetry", json{{"OtlpHeaders", {{":authority", "v"}}}}}},
       R"(field "telemetry.otlpheaders": header name ":authority" must be one or more letters, )"
       R"(digits, '_', '.' or '-')"},
      {"empty header name",
       {{"Telemetry", json{{"OtlpHeaders", {{"", "v"}}}}}},
       R"(field "telemetry.otlpheaders": header name "" must be one or more letters, digits, )"
       R"('_', '.' or '-')"},
      {"header value with a line feed",
       {{"Telemetry", json{{"OtlpHeaders", {{"X-Api-Key", "k\nInjected: 1"}}}}}},
       R"(field "telemetry.otlpheaders": the value of header "X-Api-Key" must be printable ASCII )"
       R"((0x20 to 0x7E))"},
      {"header value not ASCII",
       {{"Telemetry", json{{"OtlpHeaders", {{"tenant", "caf\u00e9"}}}}}},
       R"(field "telemetry.otlpheaders": the value of header "tenant" must be printable ASCII )"
       R"((0x20 to 0x7E))"},
      {"binary header value with a carriage return",
       {{"Telemetry", json{{"OtlpHeaders", {{"trace-bin", "a\rb"}}}}}},
       R"(field "telemetry.otlpheaders": the value of header "trace-bin" must not hold CR, LF )"
       R"(or NUL)"},
      {"headers as JSON text",
       {{"Telemetry", json{{"OtlpHeaders", R"({"k":"a\u0000b"})"}}}},
       R"(field "telemetry.otlpheaders": the value of header "k" must be printable ASCII )"
       R"((0x20 to 0x7E))"},
  };
  for (const Case& c : cases) {
    for (Format f : {kYaml, kJson, kToml}) {
      if (!(c.formats & f)) continue;
      const std::string text = Render(Apply(Minimal(), c.edits), f);
      SCOPED_TRACE(c.name + " in " + Extension(f) + ":\n" + text);
      Config cfg;
      const std::string got = LoadText(std::string("action") + Extension(f), text, &cfg);
      EXPECT_EQ(got, c.error);
      if (got.empty() && c.check) c.check(cfg);
    }
  }
}

// The reference file as an operator writes it: plain scalars, flow mappings.
constexpr const char* kMinimalYaml = R"(Name: action.rpc
ListenOn: 127.0.0.1:8080
Mysql:
  DataSource: user:pass@tcp(127.0.0.1:3306)/action
CacheRedis: []
DatabaseStorageType: 0
ThirdPartServerInfo: {AddUrl: "http://h/add", QueryUrl: "http://h/q", UpdateUrl: "http://h/u", PostMethod: POST, GetMethod: GET, XSourceIp: 10.0.0.1, ContentType: application/json}
ActionInfo: {Level: info, AppName: a, ServiceName: s, LogType: t}
)";

// A key given again later in a YAML mapping wins, so each case appends lines.
TEST_F(ConfigTest, YamlWordsAndForms) {
  const Case cases[] = {
      {"Health: yes", {}, "", [](const Config& c) { EXPECT_TRUE(c.Health); }},
      {"Health: Off\nAuth: on\nRedis: {Host: h, Type: node, Key: k}",
       {},
       "",
       [](const Config& c) {
         EXPECT_FALSE(c.Health);
         EXPECT_TRUE(c.Auth);
       }},
      {"Health: \"true\"", {}, R"(type mismatch for field "health")"},
      {"Health: 'yes'", {}, R"(type mismatch for field "health")"},
      {"Name:", {}, "", [](const Config& c) { EXPECT_EQ(c.Name, ""); }},
      {"Name: ~\nMetricsUrl: null", {}, "", [](const Config& c) { EXPECT_EQ(c.Name, ""); }},
      {"Name: 12", {}, R"(type mismatch for field "Name", expect "string", actual "string")"},
      {"Name: '12'", {}, "", [](const Config& c) { EXPECT_EQ(c.Name, "12"); }},
      {"Name: yes", {}, R"(type mismatch for field "Name")"},
      {"Timeout: 1.5", {}, R"(strconv.ParseInt: parsing "1.5": invalid syntax)"},
      {"Timeout: 2e3\nCpuThreshold: 0x10",
       {},
       "",
       [](const Config& c) {
         EXPECT_EQ(c.Timeout, std::chrono::milliseconds(2000));
         EXPECT_EQ(c.CpuThreshold, 16);
       }},
      {"Redis: {Host: h, Key: k, Pass: 123}",
       {},
       R"(type mismatch for field "redis.pass", expect "string", actual "string")"},
      {"Redis: {Host: h, Key: k, Pass: \"123\"}",
       {},
       "",
       [](const Config& c) { EXPECT_EQ(c.Redis.Pass, "123"); }},
      {"Etcd: {Hosts: [h], Key: 42}",
       {},
       R"(type mismatch for field "etcd.Key", expect "string", actual "string")"},
      {"LISTENON: 0.0.0.0:9", {}, "", [](const Config& c) { EXPECT_EQ(c.ListenOn, "0.0.0.0:9"); }},
      {"Mode: prod",
       {},
       R"(error: value "prod" is not defined in options "[dev test rt pre pro]")"},
      {"DevServer:", {}, R"(type mismatch for field "devserver")"},
      {"DevServer: {}", {}, "", [](const Config& c) { EXPECT_EQ(c.DevServer.Port, 6060); }},
      {"CacheRedis:", {}, R"(type mismatch for field "CacheRedis")"},
      {"Log: {MaxContentLength: 4294967296}",
       {},
       R"(parsing "4294967296" as uint32: value out of range)"},
      {"Redis: {Host: h, Key: k, PingTimeout: 0}",
       {},
       R"(type mismatch for field "redis.pingtimeout")"},
      {"Redis: {Host: h, Key: k, PingTimeout: \"0\"}",
       {},
       "",
       [](const Config& c) { EXPECT_EQ(c.Redis.PingTimeout.count(), 0); }},
      {"shared: &r {Type: cluster, Weight: 3}\n"
       "CacheRedis:\n  - <<: *r\n    Host: a\n  - {<<: *r, Host: b, Weight: 4}\n",
       {},
       "",
       [](const Config& c) {
         ASSERT_EQ(c.CacheRedis.size(), 2u);
         EXPECT_EQ(c.CacheRedis[0].Host, "a");
         EXPECT_EQ(c.CacheRedis[0].Type, "cluster");
         EXPECT_EQ(c.CacheRedis[0].Weight, 3);
         EXPECT_EQ(c.CacheRedis[1].Weight, 4);
       }},
      {"Middlewares:\n  Stat: n\n  StatConf:\n    SlowThreshold: 1s\n"
       "    IgnoreContentMethods:\n      - /action.Action/Ping\n",
       {},
       "",
       [](const Config& c) {
         EXPECT_FALSE(c.Middlewares.Stat);
         EXPECT_TRUE(c.Middlewares.Trace);
         EXPECT_EQ(c.Middlewares.StatConf.SlowThreshold, seconds(1));
         EXPECT_EQ(c.Middlewares.StatConf.IgnoreContentMethods,
                   std::vector<std::string>{"/action.Action/Ping"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    const std::string got =
        LoadText("action.yaml", std::string(kMinimalYaml) + c.name + "\n", &cfg);
    EXPECT_EQ(got, c.error);
    if (got.empty() && c.check) c.check(cfg);
  }
}

TEST_F(ConfigTest, TomlTables) {
  Config c;
  ASSERT_EQ(LoadText("action.toml", R"(
Name = "action.rpc"
ListenOn = "127.0.0.1:8080"
DatabaseStorageType = 1
Mode = "test"

[Mysql]
DataSource = "u:p@tcp(h)/d"

[Middlewares.StatConf]
SlowThreshold = "2s"

[ThirdPartServerInfo]
AddUrl = "a"
QueryUrl = "q"
UpdateUrl = "u"
PostMethod = "POST"
GetMethod = "GET"
XSourceIp = "x"
ContentType = "c"

[ActionInfo]
Level = "l"
AppName = "a"
ServiceName = "s"
LogType = "t"

[[CacheRedis]]
Host = "r1"

[[CacheRedis]]
Host = "r2"
Tls = true
)",
                     &c),
            "");
  EXPECT_EQ(c.Mode, "test");
  EXPECT_EQ(c.DatabaseStorageType, 1);
  EXPECT_EQ(c.Middlewares.StatConf.SlowThreshold, seconds(2));
  ASSERT_EQ(c.CacheRedis.size(), 2u);
  EXPECT_TRUE(c.CacheRedis[1].Tls);
  EXPECT_EQ(c.ThirdPartServerInfo.XSourceIp, "x");
}

TEST_F(ConfigTest, JsonNullsAndNumberTexts) {
  auto with = [](const std::string& members) {
    std::string base = Minimal().dump();
    return base.substr(0, base.size() - 1) + "," + members + "}";
  };
  const Case cases[] = {
      {R"("Name": null)", {}, R"(field "Name" mustn't be nil)"},
      {R"("CacheRedis": null)", {}, R"(field "CacheRedis" mustn't be nil)"},
      {R"("Telemetry": null, "MetricsUrl": null)",
       {},
       "",
       [](const Config& c) { EXPECT_EQ(c.Telemetry.Sampler, 0); }},
      {R"("Etcd": {"Hosts": ["h"], "Key": "k", "CertFile": null, "CertKeyFile": null, "CACertFile": null})",
       {},
       "",
       [](const Config& c) { EXPECT_EQ(c.Etcd.CertKeyFile, ""); }},
      {R"("Timeout": 2000.0)", {}, R"(strconv.ParseInt: parsing "2000.0": invalid syntax)"},
      {R"("Timeout": 2e3)", {}, R"(strconv.ParseInt: parsing "2e3": invalid syntax)"},
      {R"("CpuThreshold": 1000.5)", {}, "wrong number range setting"},
      {R"("Telemetry": {"Sampler": 1e-1})",
       {},
       "",
       [](const Config& c) { EXPECT_EQ(c.Telemetry.Sampler, 0.1); }},
      {R"("Name": "first", "name": "second")",
       {},
       "",
       [](const Config& c) { EXPECT_EQ(c.Name, "second"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    const std::string got = LoadText("action.json", with(c.name), &cfg);
    EXPECT_EQ(got, c.error);
    if (got.empty() && c.check) c.check(cfg);
  }
}

TEST_F(ConfigTest, FileNamesAndUnreadableFiles) {
  Config c;
  EXPECT_EQ(LoadText("action.YML", kMinimalYaml, &c), "");
  EXPECT_EQ(c.Name, "action.rpc");
  EXPECT_EQ(LoadText("action.Json", Minimal().dump(), &c), "");
  for (const std::string name : {"action.conf", "action", "action.", "action.yaml.bak"}) {
    const std::string path = Write(name, kMinimalYaml);
    EXPECT_EQ(Load(path, &c).text(), "unrecognized file type: " + path);
  }
  std::filesystem::create_directory(dir_ + "/etc.d");
  const std::string undotted = Write("etc.d/action", kMinimalYaml);
  EXPECT_EQ(Load(undotted, &c).text(), "unrecognized file type: " + undotted);

  EXPECT_EQ(Load(dir_ + "/missing.yaml", &c).text(),
            "open " + dir_ + "/missing.yaml: no such file or directory");
  // The file is read before its name is judged.
  EXPECT_EQ(Load(dir_ + "/missing.conf", &c).text(),
            "open " + dir_ + "/missing.conf: no such file or directory");
  std::filesystem::create_directory(dir_ + "/dir.yaml");
  EXPECT_EQ(Load(dir_ + "/dir.yaml", &c).text(), "read " + dir_ + "/dir.yaml: is a directory");

  EXPECT_EQ(LoadText("empty.yaml", "", &c), R"(field "Name" is not set)");
  EXPECT_EQ(LoadText("bad.yaml", "Name: [a\n", &c),
            "yaml-cpp: error at line 2, column 1: end of sequence flow not found");
  EXPECT_EQ(
      LoadText("bad.toml", "Name = \n", &c),
      "toml: line 1, column 8: Error while parsing key-value pair: expected value, saw '\\n'");
}

// A file that is not a JSON object is echoed in the refusal: secrets hidden.
TEST_F(ConfigTest, EchoedTextHidesSecrets) {
  Config c;
  EXPECT_EQ(LoadText("action.json", R"({"Mysql": {"DataSource": "root:S3cret@tcp(db:3306)/action"},
"Redis": {"Host": "h", "Pass": "redis-pw"}, "Etcd": {"pass": "etcd-pw"},
"CacheRedis": [{"Host": "c", "Pass": "cache-pw"}], "Name": "n",})",
                     &c),
            R"(string: `{"Mysql": {"DataSource": "root:***@tcp(db:3306)/action"},
"Redis": {"Host": "h", "Pass": "***"}, "Etcd": {"pass": "***"},
"CacheRedis": [{"Host": "c", "Pass": "***"}], "Name": "n",}`, error: `parse error at line 3, column 64: )"
            R"(syntax error while parsing object key - unexpected '}'; expected string literal`)");

  EXPECT_EQ(
      LoadText("action.yaml", "- Mysql: {DataSource: 'u:pw@tcp(h)/d'}\n- Redis: {PASS: pw}\n", &c),
      R"(string: `[{"Mysql":{"DataSource":"u:***@tcp(h)/d"}},{"Redis":{"PASS":"***"}}]`, )"
      R"(error: `the top level is an array, not an object`)");
  // Header values and the secrets of URLs, under any key.
  EXPECT_EQ(LoadText("action.yaml",
                     "- Telemetry: {OtlpHeaders: {Authorization: Bearer t0k, X-Tenant: t1},\n"
                     "    Endpoint: 'http://u:pw@c:4318/x?token=t'}\n"
                     "- MetricsUrl: http://m:pw@h/r?token=z\n"
                     "- Etcd: {Hosts: ['https://root:pw@etcd:2379']}\n",
                     &c),
            R"(string: `[{"Telemetry":{"OtlpHeaders":{"Authorization":"***","X-Tenant":"***"},)"
            R"("Endpoint":"http://u:xxxxx@c:4318/x?token=xxxxx"}},)"
            R"({"MetricsUrl":"http://m:xxxxx@h/r?token=xxxxx"},)"
            R"({"Etcd":{"Hosts":["https://root:xxxxx@etcd:2379"]}}]`, )"
            R"(error: `the top level is an array, not an object`)");
  EXPECT_EQ(LoadText("action.json", "7", &c),
            "string: `7`, error: `the top level is a number, not an object`");
}

}  // namespace
}  // namespace config
