/*
 * Decides when a live log file rotates, what name its backup gets and which backups have expired;
 * it only returns paths and leaves renaming and removal to the caller. Backup names carry a
 * year-first date, so expiry is a text comparison: List returns the matching paths sorted, and
 * each OutdatedFiles compares them with a boundary name built the same way as a backup's.
 * DailyRule remembers the date of the last rotation, while SizeRule keeps nothing that changes
 * after construction.
 */
#include "service/logging/rotation.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "service/logging/clock.h"
#include "service/logging/time_layout.h"

namespace logging {

namespace {

constexpr const char* kGzipExt = ".gz";
constexpr std::chrono::hours kDay{24};

bool HasPrefix(const std::string& s, const std::string& p) {
  // compare clamps the range to the end of `s`, so a shorter `s` is simply unequal.
  return s.compare(0, p.size(), p) == 0;
}
bool HasSuffix(const std::string& s, const std::string& x) {
  // The length test must come first: without it the subtraction would wrap for a short `s`.
  return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
}

// "logs/access.log" -> {"logs/", "access.log"}.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Paths (directory prefix + name) of the entries of `dir` whose names start
// with `prefix`, end with `suffix` and are long enough to hold both.
common::Result<std::vector<std::string>> List(const std::string& dir, const std::string& prefix,
                                              const std::string& suffix) {
  // Only the directory to open becomes "."; the returned paths keep the empty prefix, so that they
  // compare with boundary names built from the same file name.
  std::string open_dir = dir.empty() ? "." : dir;
  DIR* d = ::opendir(open_dir.c_str());
  if (d == nullptr) {
    return common::Error::New("open " + open_dir + ": " + std::strerror(errno));
  }
  std::vector<std::string> out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() >= prefix.size() + suffix.size() && HasPrefix(name, prefix) &&
        HasSuffix(name, suffix)) {
      out.push_back(dir + name);
    }
  }
  ::closedir(d);
  // readdir gives no useful order. SizeRule needs this one: it drops from the front and stops at
  // the first name that is recent enough.
  std::sort(out.begin(), out.end());
  return out;
}

class DailyRule : public RotationRule {
 public:
  DailyRule(std::string filename, int64_t keep_days, bool gzip)
      : filename_(std::move(filename)), keep_days_(keep_days), gzip_(gzip) {
    // Counts the opening day as already rotated, so the first rotation waits for a change of date.
    MarkRotated();
  }

  std::string BackupFileName() const override {
    return filename_ + "-" + FormatDate(ToLocal(Now()));
  }

  std::string NumberedName(const std::string& backup, int n) const override {
    return backup + "~" + std::to_string(n);
  }

  void MarkRotated() override {
    LocalTime t = ToLocal(Now());
    year_ = t.year;
    month_ = t.month;
    day_ = t.day;
  }

  // Any difference counts, so a clock set back to an earlier day rotates too. Month and year
  // matter because the same day number returns a month later.
  bool ShallRotate(int64_t) const override {
    LocalTime t = ToLocal(Now());
    return t.day != day_ || t.month != month_ || t.year != year_;
  }

  common::Result<std::vector<std::string>> OutdatedFiles() const override {
    if (keep_days_ <= 0) return std::vector<std::string>{};
    auto [dir, base] = SplitPath(filename_);
    auto listed = List(dir, base + "-", gzip_ ? kGzipExt : "");
    if (!listed.ok()) return listed;
    // With 7 days kept on 2024-03-12 the boundary ends in 2024-03-05: the backup of the 4th is
    // outdated, that of the 5th is not, as the comparison is strict.
    std::string boundary = filename_ + "-" + FormatDate(ToLocal(Now() - keep_days_ * kDay));
    // '.' sorts before '~', so numbered backups of the boundary day, such as "~1.gz", stay above
    // the boundary as well.
    if (gzip_) boundary += kGzipExt;
    std::vector<std::string> outdated;
    for (const std::string& f : *listed) {
      if (f < boundary) outdated.push_back(f);
    }
    return outdated;
  }

 private:
  const std::string filename_;
  const int64_t keep_days_;
  const bool gzip_;
  // Date of the last rotation (initially the opening); touched only by the writer.
  int year_ = 0, month_ = 0, day_ = 0;
};

class SizeRule : public RotationRule {
 public:
  SizeRule(std::string filename, int64_t keep_days, int64_t max_backups, int64_t max_size_mb,
           bool gzip)
      : keep_days_(keep_days), max_backups_(max_backups), max_size_mb_(max_size_mb), gzip_(gzip) {
    auto [dir, base] = SplitPath(filename);
    // Searched in the base name only, so a dot in a directory name is not taken for an extension.
    // "logs/access.log" gives "logs/", "access" and ".log".
    size_t dot = base.rfind('.');
    dir_ = dir;
    ext_ = dot == std::string::npos ? "" : base.substr(dot);
    prefix_ = base.substr(0, base.size() - ext_.size());
  }

  std::string BackupFileName() const override { return NameAt(Now()); }

  std::string NumberedName(const std::string& backup, int n) const override {
    // The number goes before the extension, as in "access-2024-03-05T14:07:09+08:00~1.log", so
    // that the suffix filter still matches. `backup` must end in the extension.
    return backup.substr(0, backup.size() - ext_.size()) + "~" + std::to_string(n) + ext_;
  }

  void MarkRotated() override {}

  bool ShallRotate(int64_t size_after) const override {
    constexpr int64_t kMiB = 1024 * 1024;
    // Zero or less means no size limit, and so does a limit whose byte count would overflow.
    if (max_size_mb_ <= 0 || max_size_mb_ > INT64_MAX / kMiB) return false;
    return size_after > max_size_mb_ * kMiB;
  }

  common::Result<std::vector<std::string>> OutdatedFiles() const override {
    std::string suffix = gzip_ ? ext_ + kGzipExt : ext_;
    auto listed = List(dir_, prefix_ + "-", suffix);
    if (!listed.ok()) return listed;
    std::vector<std::string>& files = *listed;
    std::vector<std::string> outdated;
    size_t keep_from = 0;
    // With 5 backups and a limit of 3, keep_from is 2 and the first two in name order go.
    if (max_backups_ > 0 && files.size() > static_cast<size_t>(max_backups_)) {
      keep_from = files.size() - static_cast<size_t>(max_backups_);
      outdated.assign(files.begin(), files.begin() + static_cast<long>(keep_from));
    }
    if (keep_days_ > 0) {
      std::string boundary = NameAt(Now() - keep_days_ * kDay);
      if (gzip_) boundary += kGzipExt;
      // Starts after those already dropped by count, so no path is returned twice.
      for (size_t k = keep_from; k < files.size() && files[k] < boundary; ++k) {
        outdated.push_back(files[k]);
      }
    }
    return outdated;
  }

 private:
  // dir/prefix-2024-03-05T14:07:09+08:00.ext
  std::string NameAt(SysTime t) const {
    return dir_ + prefix_ + "-" + FormatRfc3339(ToLocal(t)) + ext_;
  }

  const int64_t keep_days_;
  const int64_t max_backups_;
  const int64_t max_size_mb_;
  const bool gzip_;
  std::string dir_, prefix_, ext_;
};

}  // namespace

std::unique_ptr<RotationRule> NewDailyRule(std::string filename, int64_t keep_days, bool gzip) {
  return std::make_unique<DailyRule>(std::move(filename), keep_days, gzip);
}

std::unique_ptr<RotationRule> NewSizeRule(std::string filename, int64_t keep_days,
                                          int64_t max_backups, int64_t max_size_mb, bool gzip) {
  return std::make_unique<SizeRule>(std::move(filename), keep_days, max_backups, max_size_mb, gzip);
}

}  // namespace logging
