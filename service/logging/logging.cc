// Minimal console implementation; replaced by the full log system.
#include "service/logging/logging.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace logging {

namespace {
std::mutex g_mu;

void AppendEscaped(std::string* out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      default: *out += c;
    }
  }
}
}  // namespace

void Write(Level level, const common::TraceIds* trace, const std::vector<Field>*,
           std::string_view content, const RawJson* raw, std::vector<Field>,
           const std::source_location*) {
  static const char* kNames[] = {"debug", "info", "slow", "error", "stat", "error", "fatal", "alert"};
  std::string line = "{\"content\":";
  if (raw) {
    line += raw->json;
  } else {
    line += '"';
    AppendEscaped(&line, content);
    line += '"';
  }
  line += ",\"level\":\"";
  line += kNames[static_cast<int>(level)];
  line += '"';
  if (trace) line += ",\"trace\":\"" + trace->TraceHex() + "\"";
  line += "}\n";
  bool err = level == Level::kError || level == Level::kSlow || level == Level::kStack ||
             level == Level::kSevere || level == Level::kAlert;
  std::lock_guard<std::mutex> lock(g_mu);
  std::fwrite(line.data(), 1, line.size(), err ? stderr : stdout);
  std::fflush(err ? stderr : stdout);
}

Logger Logger::WithDuration(std::chrono::nanoseconds) const { return *this; }
Logger Logger::WithFields(std::vector<Field> fields) const {
  Logger l = *this;
  for (auto& f : fields) l.fields_.push_back(std::move(f));
  return l;
}

void Stack(std::string_view value) { Write(Level::kStack, nullptr, nullptr, value, nullptr, {}, nullptr); }
void Alert(std::string_view text) { Write(Level::kAlert, nullptr, nullptr, text, nullptr, {}, nullptr); }
void Severe(std::string_view text) { Write(Level::kSevere, nullptr, nullptr, text, nullptr, {}, nullptr); }

void Fallback(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char prefix[32];
  std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = prefix;
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

[[noreturn]] void SevereExit(const common::Error& err) {
  std::string text = err.text() + "\n\n" + CurrentStack();
  Fallback(text);
  Severe(text);
  std::exit(1);
}

common::Error SetUp(const LogConf&) { return {}; }
void Close() {}
std::string CurrentStack() { return {}; }

}  // namespace logging
