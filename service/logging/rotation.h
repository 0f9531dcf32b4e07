// Rotation rules of a log file: when it rotates, the name its backup takes,
// and which backups are outdated. "daily" rotates on the first record of a
// new local day; "size" when a record would take the file past MaxSize MiB.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/err/error.h"

namespace logging {

class RotationRule {
 public:
  virtual ~RotationRule() = default;
  // The name the current file takes when rotated; computed when the file is
  // opened and after each rotation.
  virtual std::string BackupFileName() const = 0;
  // The n-th alternative to `backup` (n >= 1), used when a backup of that name
  // already exists, as when a file is rotated within the second it was opened
  // in; alternatives sort after `backup` and match the same backup pattern.
  virtual std::string NumberedName(const std::string& backup, int n) const = 0;
  // Notes that the file has just been rotated.
  virtual void MarkRotated() = 0;
  // Whether to rotate before appending a record that brings the file to `size_after` bytes.
  virtual bool ShallRotate(int64_t size_after) const = 0;
  // Paths of the backups to remove now; fails when the directory cannot be listed.
  virtual common::Result<std::vector<std::string>> OutdatedFiles() const = 0;
};

// `filename` is the path of the live file, e.g. "logs/access.log".
std::unique_ptr<RotationRule> NewDailyRule(std::string filename, int64_t keep_days, bool gzip);
std::unique_ptr<RotationRule> NewSizeRule(std::string filename, int64_t keep_days,
                                          int64_t max_backups, int64_t max_size_mb, bool gzip);

}  // namespace logging
