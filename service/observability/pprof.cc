/*
 * Answers each profiling route from the process's own state: /proc/self, the dynamic linker's
 * symbols or gperftools' profiler. The quick handlers fill their response on the spot.
 * PprofProfile and PprofTrace only check the seconds parameter and pass the sleeping work,
 * TakeProfile or TakeTrace, to BoundedHttpServer::RunAside as a callback; when that returns false,
 * they answer with the busy error themselves. Errors go out through Fail as plain text, and
 * ReadFile serves the command line, the thread statistics and the finished profile alike.
 */
#include "service/observability/pprof.h"

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <gperftools/profiler.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "service/observability/http_server.h"

namespace observability {

namespace {

constexpr char kText[] = "text/plain; charset=utf-8";
// Why a profile or trace is refused: one runs at a time.
constexpr char kBusy[] = "another profile or trace is being taken";

// Adds the final newline itself, so callers pass the text without one.
void Fail(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(text + "\n", kText);
}

// How long a profile and a trace run, by default and at most. A profile
// samples the whole process, so an hour-long one is refused; a trace keeps a
// reading per thread and is meant for a glance.
constexpr int kProfileSeconds = 30;
constexpr int kMaxProfileSeconds = 300;
constexpr int kTraceSeconds = 1;
constexpr int kMaxTraceSeconds = 60;

// ?seconds=N: `def` when absent; -1 when not a whole number in 1..max.
int Seconds(const httplib::Request& req, int def, int max) {
  if (!req.has_param("seconds")) return def;
  std::string v = req.get_param_value("seconds");
  int n = 0;
  // from_chars accepts no leading blank or plus sign and reports overflow in ec, and comparing end
  // with the end of the string refuses trailing characters. With max 300, "30" gives 30, while "",
  // "0", "301", "+5" and "5s" all give -1.
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || n < 1 || n > max) return -1;
  return n;
}

// Copies the stream to its end instead of asking for the size first, as files under /proc report a
// size of zero. A file that cannot be opened gives an empty string, which callers see as no data.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string Demangle(const char* name) {
  int status = 0;
  // The result is allocated with malloc, so it is copied and then freed; free accepts the null of
  // a failed call. A name that is not a mangled one, such as main, comes back unchanged.
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : name;
  std::free(d);
  return out;
}

// Per thread: name and CPU ticks (user + system).
std::map<int, std::pair<std::string, long long>> ThreadTimes() {
  std::map<int, std::pair<std::string, long long>> out;
  std::error_code ec;
  // The error_code forms keep a failed listing from throwing: the loop ends and the threads read
  // so far are returned.
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A thread may end between the listing and this read; its text is then empty, no parenthesis
    // is found and it is skipped.
    std::string stat = ReadFile(it->path() / "stat");
    // The name stands in parentheses and may hold blanks and parentheses itself, so it runs from
    // the first '(' to the last ')': "12 (a) b) S" gives the name "a) b".
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // Skipping the parenthesis and the blank makes f[0] the state, field 3 of the line, so f[11]
    // and f[12] are fields 14 and 15, the user and system ticks.
    std::istringstream fields(stat.substr(close + 2));
    std::string f[13];
    for (auto& x : f) fields >> x;
    // stoi and stoll throw on a cut or malformed line; that thread is left out and the others are
    // still reported.
    try {
      out[std::stoi(stat.substr(0, open))] = {stat.substr(open + 1, close - open - 1),
                                              std::stoll(f[11]) + std::stoll(f[12])};
    } catch (const std::exception&) {
    }
  }
  return out;
}

// A CPU profile over `seconds`, on the aside thread.
void TakeProfile(int seconds, httplib::Response& res) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/cpu-profile-XXXXXX";
  // mkstemp writes the chosen name into path and creates the file, which reserves the name. The
  // descriptor is closed at once because the profiler opens the file by its name.
  int fd = mkstemp(path.data());
  if (fd < 0) return Fail(res, 500, "Could not enable CPU profiling: cannot create a file");
  ::close(fd);
  if (!ProfilerStart(path.c_str())) {
    std::remove(path.c_str());
    return Fail(res, 500, "Could not enable CPU profiling: profiler refused to start");
  }
  // This sleep is the sampling window. ProfilerStop has to come before the read, since it writes
  // out the samples still buffered.
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  ProfilerStop();
  std::string profile = ReadFile(path);
  std::remove(path.c_str());
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Content-Disposition", "attachment; filename=\"profile\"");
  res.set_content(profile, "application/octet-stream");
}

// The CPU time of every thread over `seconds`, on the aside thread.
void TakeTrace(int seconds, httplib::Response& res) {
  // The tick counts run from each thread's start, so the time used in the window is the difference
  // of two readings.
  auto before = ThreadTimes();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  auto after = ThreadTimes();
  // At 100 ticks per second a tick is 10 ms, so 7 ticks are printed as 70; shorter use than a tick
  // may show as 0.
  double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::string out = "# thread cpu time over " + std::to_string(seconds) + "s: tid name ms\n";
  // Walks the second reading, so a thread that ended during the window is not listed. One that
  // started during it has no earlier reading and counts from zero.
  for (const auto& [tid, now] : after) {
    auto it = before.find(tid);
    long long used = now.second - (it == before.end() ? 0 : it->second.second);
    char line[128];
    std::snprintf(line, sizeof line, "%d %s %.0f\n", tid, now.first.c_str(),
                  static_cast<double>(used) * tick_ms);
    out += line;
  }
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(out, kText);
}

}  // namespace

// The links are relative and resolve only if the page's address ends in a slash. The defaults of
// 30 and 1 are written out in the text and must be changed together with kProfileSeconds and
// kTraceSeconds.
void PprofIndex(const httplib::Request&, httplib::Response& res) {
  res.set_content(
      "<html><head><title>/debug/pprof/</title></head><body>\n"
      "<p>/debug/pprof/</p>\n<table>\n"
      "<tr><td><a href=\"cmdline\">cmdline</a></td>"
      "<td>The command line of the running program.</td></tr>\n"
      "<tr><td><a href=\"profile\">profile</a></td>"
      "<td>CPU profile (gperftools format; read with google-pprof and the program binary). "
      "The duration is given by the seconds parameter, 30 by default.</td></tr>\n"
      "<tr><td><a href=\"symbol\">symbol</a></td>"
      "<td>Looks up the program counters listed in the request, as for google-pprof.</td></tr>\n"
      "<tr><td><a href=\"trace?seconds=1\">trace</a></td>"
      "<td>CPU time used by every thread over the seconds parameter, 1 by default.</td></tr>\n"
      "</table>\n</body></html>\n",
      "text/html; charset=utf-8");
}

void PprofCmdline(const httplib::Request&, httplib::Response& res) {
  std::string line = ReadFile("/proc/self/cmdline");
  // The last argument ends in a NUL too; dropping it leaves NULs only between arguments.
  if (!line.empty() && line.back() == '\0') line.pop_back();
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(line, kText);
}

void PprofSymbol(const httplib::Request& req, httplib::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  // The list is cut from the raw target because parameter decoding would turn each '+' between
  // addresses into a blank.
  size_t query = req.target.find('?');
  std::string list = req.method == "POST"         ? req.body
                     : query == std::string::npos ? std::string()
                                                  : req.target.substr(query + 1);
  if (list.empty()) return res.set_content("num_symbols: 1\n", kText);
  std::string out;
  std::istringstream words(list);
  for (std::string word; std::getline(words, word, '+');) {
    // from_chars in base 16 does not take a 0x prefix, so it is stepped over: "0x4005d0" and
    // "4005d0" give the same address. Characters after the digits are ignored, and a word without
    // digits is skipped.
    size_t start = word.rfind("0x", 0) == 0 ? 2 : 0;
    uintptr_t pc = 0;
    auto [end, ec] = std::from_chars(word.data() + start, word.data() + word.size(), pc, 16);
    if (ec != std::errc() || end == word.data() + start) continue;
    Dl_info info{};
    // An address in no loaded object, or without a symbol name, gets no line, so the answer can be
    // shorter than the request.
    if (!dladdr(reinterpret_cast<void*>(pc), &info) || !info.dli_sname) continue;
    char head[32];
    std::snprintf(head, sizeof head, "%#zx ", static_cast<size_t>(pc));
    out += head + Demangle(info.dli_sname) + "\n";
  }
  res.set_content(out, kText);
}

void PprofProfile(const httplib::Request& req, httplib::Response& res) {
  int seconds = Seconds(req, kProfileSeconds, kMaxProfileSeconds);
  if (seconds < 0) return Fail(res, 400, "bad seconds parameter");
  // The callback fills the response it is handed, not res, and holds seconds by value, so it keeps
  // no reference into this handler.
  if (!BoundedHttpServer::RunAside([seconds](httplib::Response& r) { TakeProfile(seconds, r); })) {
    Fail(res, 500, "Could not enable CPU profiling: " + std::string(kBusy));
  }
}

void PprofTrace(const httplib::Request& req, httplib::Response& res) {
  int seconds = Seconds(req, kTraceSeconds, kMaxTraceSeconds);
  if (seconds < 0) return Fail(res, 400, "bad seconds parameter");
  if (!BoundedHttpServer::RunAside([seconds](httplib::Response& r) { TakeTrace(seconds, r); })) {
    Fail(res, 500, "Could not enable tracing: " + std::string(kBusy));
  }
}

void PprofUnknown(const httplib::Request&, httplib::Response& res) {
  Fail(res, 404, "Unknown profile");
}

}  // namespace observability
