/*
 * Reads a control group's processor counters from text files below a root directory. The
 * constructor works out once which hierarchy is in use and the group's paths in it; later readings
 * go through Path, which turns a controller and file name into a location. Each reading opens its
 * files afresh, and a missing or malformed file ends as nullopt rather than an exception or a
 * zero. Usage and host time both come out in nanoseconds, so callers can divide one by the other.
 */
#include "service/observability/cpu/cpu_reader.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace observability {

namespace {

// An empty file gives an empty string, not nullopt: the failed insertion marks `ss`, while only
// `in` is checked.
std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The whole trimmed text must be one number: "12x", an empty string and a value too large for T
// all give nullopt. Trimming comes first because from_chars does not skip blanks and these files
// end in a newline.
template <typename T>
std::optional<T> ParseNumber(std::string_view s) {
  s = Trim(s);
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

template <typename T>
std::optional<T> ReadNumber(const std::string& path) {
  std::optional<std::string> text = ReadText(path);
  if (!text) return std::nullopt;
  return ParseNumber<T>(*text);
}

// Keeps empty pieces, so "0::/a" gives "0", "" and "/a", and an empty input gives one empty piece.
// The pieces are views into `s`, which must outlive them.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // `<=` lets a trailing separator yield its last empty piece; after the final piece start is size
  // + 1 and the loop ends.
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::string_view::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

// "0-3,6,8-9" counts 4 + 1 + 2 = 7. One bad part, such as an empty one or a reversed range,
// rejects the whole list instead of giving a partial count.
std::optional<int> CountProcessorList(const std::string& text) {
  std::string_view list = Trim(text);
  if (list.empty()) return std::nullopt;
  int count = 0;
  for (std::string_view part : Split(list, ',')) {
    size_t dash = part.find('-');
    if (dash == std::string_view::npos) {
      if (!ParseNumber<int>(part)) return std::nullopt;
      ++count;
      continue;
    }
    std::optional<int> lo = ParseNumber<int>(part.substr(0, dash));
    std::optional<int> hi = ParseNumber<int>(part.substr(dash + 1));
    if (!lo || !hi || *hi < *lo) return std::nullopt;
    count += *hi - *lo + 1;
  }
  return count;
}

CpuReader::CpuReader(std::string root) : root_(std::move(root)) {
  if (root_.empty() || root_.back() != '/') root_ += '/';
  // Lines of /proc/self/cgroup: "hierarchy-id:controllers:path"; the
  // unified hierarchy has the id 0 and no controllers.
  std::optional<std::string> groups = ReadText(root_ + "proc/self/cgroup");
  // Without this file v2_ stays false and the group paths empty, so readings go to the v1 mount
  // points.
  if (!groups) return;
  for (std::string_view line : Split(*groups, '\n')) {
    std::vector<std::string_view> f = Split(line, ':');
    if (f.size() < 3) continue;
    std::string path(f[2]);
    // Puts back colons that belong to the path: "0::/a:b" splits into four pieces and becomes
    // "/a:b" again.
    for (size_t i = 3; i < f.size(); ++i) path += ":" + std::string(f[i]);
    if (f[0] == "0" && f[1].empty()) {
      v2_group_ = path;
      continue;
    }
    for (std::string_view c : Split(f[1], ',')) {
      // A joint "cpu,cpuacct" line matches by either name and sets the same path.
      if (c == "cpuacct" || c == "cpu") cpu_group_ = path;
      if (c == "cpuset") cpuset_group_ = path;
    }
  }
  // A v1 cpu controller takes precedence: on a host with both hierarchies mounted, the cpu files
  // are then read from v1.
  v2_ = cpu_group_.empty() && std::filesystem::exists(root_ + "sys/fs/cgroup/cgroup.controllers");
}

// The file of the group for `controller` ("" in the unified hierarchy). In a
// container the group's own path is often not visible and the mount point
// itself is the group, so the mount point is tried when the path is missing.
std::string CpuReader::Path(const std::string& controller, const std::string& file) const {
  std::string mount = root_ + "sys/fs/cgroup";
  if (!controller.empty()) mount += "/" + controller;
  const std::string& group =
      v2_ ? v2_group_ : (controller == "cpuset" ? cpuset_group_ : cpu_group_);
  std::string in_group = mount + group + "/" + file;
  // For cpuset in group "/g" this is sys/fs/cgroup/cpuset/g/ plus the file name. An empty group or
  // "/" is the mount point itself and needs no lookup.
  if (!group.empty() && group != "/" && std::filesystem::exists(in_group)) return in_group;
  return mount + "/" + file;
}

std::optional<uint64_t> CpuReader::GroupUsage() const {
  if (v2_) {
    std::optional<std::string> stat = ReadText(Path("", "cpu.stat"));
    if (!stat) return std::nullopt;
    for (std::string_view line : Split(*stat, '\n')) {
      // The prefix with its space is 11 characters, the offset used to reach the number.
      if (line.rfind("usage_usec ", 0) != 0) continue;
      std::optional<uint64_t> us = ParseNumber<uint64_t>(line.substr(11));
      if (!us) return std::nullopt;
      // Microseconds to nanoseconds, the unit that cpuacct.usage already has.
      return *us * 1000;
    }
    return std::nullopt;
  }
  std::optional<uint64_t> ns = ReadNumber<uint64_t>(Path("cpuacct", "cpuacct.usage"));
  // cpu and cpuacct may be mounted together in one directory named after both, so that name is
  // tried second.
  if (!ns) ns = ReadNumber<uint64_t>(Path("cpu,cpuacct", "cpuacct.usage"));
  return ns;
}

std::optional<uint64_t> CpuReader::HostTime() const {
  std::optional<std::string> stat = ReadText(root_ + "proc/stat");
  if (!stat) return std::nullopt;
  // Split returns at least one piece, so front() is valid even for an empty file.
  std::string_view first = Split(*stat, '\n').front();
  std::vector<std::string_view> fields;
  for (std::string_view f : Split(first, ' ')) {
    // The "cpu" label is followed by two spaces, which leaves an empty piece to drop.
    if (!f.empty()) fields.push_back(f);
  }
  // The label plus seven counters. The seven include idle time, so the sum grows with elapsed time
  // on all processors, busy or not.
  if (fields.size() < 8 || fields[0] != "cpu") return std::nullopt;
  uint64_t ticks = 0;
  for (size_t i = 1; i <= 7; ++i) {
    std::optional<uint64_t> v = ParseNumber<uint64_t>(fields[i]);
    if (!v) return std::nullopt;
    ticks += *v;
  }
  return ticks * 10'000'000;  // 1/100 s in nanoseconds
}

std::optional<int> CpuReader::Processors() const {
  std::optional<std::string> list =
      v2_ ? ReadText(Path("", "cpuset.cpus.effective")) : ReadText(Path("cpuset", "cpuset.cpus"));
  // Path falls back to the mount point only when the group's file is missing; this also covers one
  // that exists but cannot be read.
  if (!list && v2_) list = ReadText(root_ + "sys/fs/cgroup/cpuset.cpus.effective");
  if (!list) return std::nullopt;
  return CountProcessorList(*list);
}

std::optional<double> CpuReader::QuotaCpus() const {
  if (v2_) {
    std::optional<std::string> max = ReadText(Path("", "cpu.max"));
    if (!max) return std::nullopt;
    std::vector<std::string_view> f = Split(Trim(*max), ' ');
    // "max 100000" means no quota, while "150000 100000" gives 1.5 processors.
    if (f.size() != 2 || f[0] == "max") return std::nullopt;
    std::optional<double> quota = ParseNumber<double>(f[0]);
    std::optional<double> period = ParseNumber<double>(f[1]);
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    return *quota / *period;
  }
  // Read as signed because v1 writes -1 for no quota, which the `<= 0` test below turns into
  // nullopt.
  std::optional<int64_t> quota = ReadNumber<int64_t>(Path("cpu", "cpu.cfs_quota_us"));
  std::optional<int64_t> period = ReadNumber<int64_t>(Path("cpu", "cpu.cfs_period_us"));
  if (!quota) quota = ReadNumber<int64_t>(Path("cpu,cpuacct", "cpu.cfs_quota_us"));
  if (!period) period = ReadNumber<int64_t>(Path("cpu,cpuacct", "cpu.cfs_period_us"));
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

}  // namespace observability
