// One log file: a bounded queue of encoded records and the one writer thread
// that alone appends them to the file, rotating it by its rule first when
// the rule says so. A thread writing to a full queue waits for room.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/err/error.h"
#include "common/sync/mutex.h"
#include "service/logging/rotation.h"

namespace logging {

class LogFile {
 public:
  static constexpr size_t kQueueSize = 256;

  // Opens `path` for appending (creating it when missing).
  static common::Result<std::unique_ptr<LogFile>> Open(std::string path,
                                                       std::shared_ptr<RotationRule> rule,
                                                       bool compress);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Queues a copy of one record (the caller's buffer stays with the caller,
  // warm in its cache for its next record). After Close the record goes to
  // the fallback output (WriteDatedStderr) and the error "error: log file closed" is returned.
  common::Error Write(std::string_view line);
  // Stops accepting records, writes every queued one, flushes and closes the file.
  common::Error Close();

 private:
  LogFile(std::string path, std::shared_ptr<RotationRule> rule, bool compress, int fd,
          int64_t size);
  // The writer thread: takes queued records in batches until closed and drained.
  void WriterLoop();
  // Waits up to kSpinTime, without sleeping, for half a queue of records.
  void SpinForRecords() const;
  // Rotates first when the rule says so, then adds the record to the pending
  // writes (written once enough are pending).
  void StageRecord(const std::string& line);
  // Writes the pending records to the file in one call.
  void WritePending();
  common::Error Rotate();

  const std::string path_;
  const std::shared_ptr<RotationRule> rule_;
  const bool compress_;

  common::Mutex mu_;
  common::CondVar not_empty_;
  common::CondVar not_full_;
  // Queued records are queue_[0, count_). The writer takes them all at once
  // by trading queue_ for its own array of emptied buffers, so that it holds
  // the lock only for that. The slots' buffers are kept from record to
  // record: steady writing allocates nothing.
  std::string slots_[2][kQueueSize];
  std::string* queue_ ABSL_GUARDED_BY(mu_) = slots_[0];
  // Changed under mu_; read without it by threads that spin for a change.
  std::atomic<size_t> count_{0};
  bool closed_ ABSL_GUARDED_BY(mu_) = false;
  // The writer sleeps deeply (woken by the next record) when records have
  // stopped coming, and lightly (woken once the queue is half full, else
  // after a moment) while they come, also right after a batch, so that
  // callers rarely pay for a wake-up. Under a fast stream (half a queue came
  // within a moment) it first spins briefly for the next half queue,
  // and a caller finding the queue full spins briefly for room, so that
  // neither pays for sleeping.
  enum class WriterState { kAwake, kLightSleep, kDeepSleep };
  WriterState writer_state_ ABSL_GUARDED_BY(mu_) = WriterState::kAwake;
  int producers_waiting_ ABSL_GUARDED_BY(mu_) = 0;

  // Touched only by the writer thread (and by Close after it has ended).
  int fd_;
  int64_t size_;
  std::string backup_;
  std::vector<struct iovec> pending_;  // records appended but not yet written
  size_t pending_bytes_ = 0;

  common::Mutex close_mu_;
  bool finished_ ABSL_GUARDED_BY(close_mu_) = false;
  std::thread writer_;
};

}  // namespace logging
