/*
 * Compresses a rotated log file and deletes outdated ones on a detached thread, and counts the
 * running threads so that WaitFollowUps() can block until none is left. StartFollowUp() runs
 * Compress() first, if asked, then RemoveOutdated(), even when compression failed. Failures are
 * only logged, through the same logger whose rotation started the work.
 */
#include "service/logging/follow_up.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/sync/mutex.h"
#include "service/logging/duration.h"
#include "service/logging/logging.h"

namespace logging {

namespace {

// Follow-up tasks still running (tests wait for them to finish).
common::Mutex g_mu;
common::CondVar g_idle;
int g_running ABSL_GUARDED_BY(g_mu) = 0;

common::Error OsError(const std::string& op, const std::string& path) {
  return common::Error::New(op + " " + path + ": " + std::strerror(errno));
}

void Compress(const std::string& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return;  // gone already: nothing to compress
  auto start = std::chrono::steady_clock::now();
  Info("compressing log file: " + file);
  if (common::Error err = GzipFile(file)) {
    Errorf("compress error: {}", err.text());
    return;
  }
  Infof("compressed log file: {}, took {}", file,
        FormatDuration(std::chrono::steady_clock::now() - start));
}

void RemoveOutdated(const RotationRule& rule) {
  auto outdated = rule.OutdatedFiles();
  if (!outdated.ok()) {
    Errorf("failed to delete outdated log files, error: {}", outdated.error().text());
    return;
  }
  for (const std::string& f : *outdated) {
    // A failed removal does not stop the others.
    if (::unlink(f.c_str()) != 0) Errorf("failed to remove outdated file: {}", f);
  }
}

}  // namespace

common::Error GzipFile(const std::string& path) {
  int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return OsError("open", path);
  std::string gz_path = path + ".gz";
  gzFile out = ::gzopen(gz_path.c_str(), "wbe");
  if (out == nullptr) {
    // Built before close(), which may change errno.
    common::Error err = OsError("open", gz_path);
    ::close(in);
    return err;
  }
  common::Error err;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = OsError("read", path);
      break;
    }
    if (n == 0) break;
    // gzwrite returns 0 on an error, which never equals n here.
    if (::gzwrite(out, buf, static_cast<unsigned>(n)) != static_cast<int>(n)) {
      int code = 0;
      err = common::Error::New("write " + gz_path + ": " + ::gzerror(out, &code));
      break;
    }
  }
  ::close(in);
  // Closing flushes the remaining compressed data, so a write failure may show up only now; the
  // original is deleted only after this succeeds.
  int rc = ::gzclose(out);
  if (!err && rc != Z_OK)
    err = common::Error::New("close " + gz_path + ": gzip error " + std::to_string(rc));
  if (err) {
    ::unlink(gz_path.c_str());  // never leave a partial archive behind
    return err;
  }
  if (::unlink(path.c_str()) != 0) return OsError("remove", path);
  return {};
}

void StartFollowUp(std::string backup, bool compress, std::shared_ptr<const RotationRule> rule) {
  {
    common::MutexLock lock(&g_mu);
    // Counted before the thread exists, so a WaitFollowUps() right after this call cannot miss it.
    ++g_running;
  }
  // The thread owns its copy of the name and shares the rule, so both outlive the caller.
  std::thread([backup = std::move(backup), compress, rule = std::move(rule)] {
    if (compress) Compress(backup);
    RemoveOutdated(*rule);
    // Taken only after the slow work, so other tasks can start or finish meanwhile.
    common::MutexLock lock(&g_mu);
    if (--g_running == 0) g_idle.SignalAll();
  }).detach();
}

void WaitFollowUps() {
  common::MutexLock lock(&g_mu);
  while (g_running != 0) g_idle.Wait(&g_mu);
}

}  // namespace logging
