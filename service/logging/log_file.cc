#include "service/logging/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/sync/mutex.h"
#include "service/logging/console_writer.h"
#include "service/logging/follow_up.h"
#include "service/logging/logging.h"
#include "service/logging/record_buffers.h"

namespace logging {

namespace {

constexpr size_t kFlushBytes = 64 * 1024;
// Records gathered in one write at most (well below IOV_MAX).
constexpr size_t kFlushRecords = 256;
// How long the writer spins for records, and a full queue's writer for room,
// before they sleep.
constexpr auto kSpinTime = std::chrono::microseconds(50);
// The writer spins for records only while half a queue comes within this.
constexpr auto kStreamWindow = 4 * kSpinTime;
// How often the spinning writer looks at the queue (for half a queue of
// records), and a writer waiting for room.
constexpr auto kWriterLook = std::chrono::microseconds(5);
constexpr auto kRoomLook = std::chrono::microseconds(1);
// While records come, the writer gathers them for at most this long (or
// until half the queue is used) before appending them: a record reaches the
// file this late at most, and the writer wakes at most this often.
constexpr auto kGatherTime = std::chrono::milliseconds(10);
constexpr size_t kWakeAt = LogFile::kQueueSize / 2;

std::string OsMessage(const std::string& op, const std::string& path) {
  return op + " " + path + ": " + std::strerror(errno);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits without sleeping until done() holds or `limit` has passed; returns
// done(). done() is looked at once per `every`, so that the memory it reads
// is not pulled away at every step from the threads that write it.
template <typename Done>
bool SpinUntil(Done done, std::chrono::microseconds limit, std::chrono::nanoseconds every) {
  auto now = std::chrono::steady_clock::now();
  const auto deadline = now + limit;
  for (;;) {
    if (done()) return true;
    if (now >= deadline) return false;
    const auto next = now + every;
    do {
      for (int i = 0; i < 16; ++i) CpuRelax();
      now = std::chrono::steady_clock::now();
    } while (now < next);
  }
}

// Writes every byte the vectors describe, retrying short writes.
bool WriteAllv(int fd, std::vector<struct iovec>* iov) {
  struct iovec* v = iov->data();
  int left = static_cast<int>(iov->size());
  while (left > 0) {
    ssize_t n = ::writev(fd, v, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto done = static_cast<size_t>(n);
    while (left > 0 && done >= v->iov_len) {
      done -= v->iov_len;
      ++v;
      --left;
    }
    if (left > 0) {
      v->iov_base = static_cast<char*>(v->iov_base) + done;
      v->iov_len -= done;
    }
  }
  return true;
}

}  // namespace

common::Result<std::unique_ptr<LogFile>> LogFile::Open(std::string path,
                                                       std::shared_ptr<RotationRule> rule,
                                                       bool compress) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return common::Error::New(OsMessage("open", path));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    common::Error err = common::Error::New(OsMessage("stat", path));
    ::close(fd);
    return err;
  }
  std::unique_ptr<LogFile> file(
      new LogFile(std::move(path), std::move(rule), compress, fd, st.st_size));
  return file;
}

LogFile::LogFile(std::string path, std::shared_ptr<RotationRule> rule, bool compress, int fd,
                 int64_t size)
    : path_(std::move(path)), rule_(std::move(rule)), compress_(compress), fd_(fd), size_(size) {
  backup_ = rule_->BackupFileName();
  pending_.reserve(kFlushRecords);
  writer_ = std::thread([this] { WriterLoop(); });
}

LogFile::~LogFile() { (void)Close(); }  // a destructor has no caller to report to

common::Error LogFile::Write(std::string_view line) {
  common::ReleasableMutexLock lock(&mu_);
  if (count_.load(std::memory_order_relaxed) == kQueueSize && !closed_ &&
      writer_state_ == WriterState::kAwake) {
    // The writer is busy with a batch and will take the queue soon.
    mu_.Unlock();
    SpinUntil([this] { return count_.load(std::memory_order_relaxed) < kQueueSize; }, kSpinTime,
              kRoomLook);
    mu_.Lock();
  }
  while (count_ == kQueueSize && !closed_) {
    ++producers_waiting_;
    not_full_.Wait(&mu_);
    --producers_waiting_;
  }
  if (closed_) {
    lock.Release();
    WriteDatedStderr(line);
    return common::Error::New("error: log file closed");
  }
  size_t count = count_.load(std::memory_order_relaxed);
  queue_[count].assign(line);
  count_.store(++count, std::memory_order_relaxed);
  bool wake = writer_state_ == WriterState::kDeepSleep ||
              (writer_state_ == WriterState::kLightSleep && count >= kWakeAt);
  if (wake) writer_state_ = WriterState::kAwake;
  lock.Release();
  if (wake) not_empty_.Signal();
  return {};
}

void LogFile::SpinForRecords() const {
  SpinUntil([this] { return count_.load(std::memory_order_relaxed) >= kWakeAt; }, kSpinTime,
            kWriterLook);
}

void LogFile::WriterLoop() {
  std::string* batch = slots_[1];
  bool streaming = false;
  bool came = false;  // the last batch had records
  auto last_take = std::chrono::steady_clock::time_point();
  for (;;) {
    if (streaming) SpinForRecords();
    size_t taken = 0;
    {
      common::MutexLock lock(&mu_);
      if (count_ < kWakeAt && !closed_) {
        if (count_ == 0 && !came) {
          writer_state_ = WriterState::kDeepSleep;
          while (count_ == 0 && !closed_) not_empty_.Wait(&mu_);
        }
        writer_state_ = WriterState::kLightSleep;
        const auto until = std::chrono::steady_clock::now() + kGatherTime;
        while (count_ < kWakeAt && !closed_ && not_empty_.WaitUntil(&mu_, until)) {
        }
      }
      writer_state_ = WriterState::kAwake;
      taken = count_.load(std::memory_order_relaxed);
      if (taken == 0 && closed_) return;  // closed and drained
      std::swap(queue_, batch);
      count_.store(0, std::memory_order_relaxed);
      if (producers_waiting_ > 0 && taken > 0) not_full_.SignalAll();
    }
    came = taken > 0;
    // A stream: half a queue came within a few spins' time, so the next half
    // queue is likely to come while the writer spins. Slower streams are
    // waited for asleep.
    if (taken >= kWakeAt) {
      const auto now = std::chrono::steady_clock::now();
      streaming = now - last_take <= kStreamWindow;
      last_take = now;
    } else {
      streaming = false;
    }
    for (size_t k = 0; k < taken; ++k) StageRecord(batch[k]);
    WritePending();  // before the batch's buffers are reused
    for (size_t k = 0; k < taken; ++k) {
      if (batch[k].capacity() > kKeepBytes) {
        std::string().swap(batch[k]);  // let an unusually large record go
      } else {
        batch[k].clear();
      }
    }
  }
}

void LogFile::StageRecord(const std::string& line) {
  int64_t len = static_cast<int64_t>(line.size());
  if (rule_->ShallRotate(size_ + len)) {
    WritePending();
    if (common::Error err = Rotate()) {
      WriteDatedStderr(err.text());
    } else {
      rule_->MarkRotated();
      size_ = 0;
    }
  }
  if (fd_ < 0) return;  // a failed rotation left no file: dropped until one succeeds
  if (line.empty()) return;
  pending_.push_back(iovec{const_cast<char*>(line.data()), line.size()});
  pending_bytes_ += line.size();
  size_ += len;
  if (pending_bytes_ >= kFlushBytes || pending_.size() >= kFlushRecords) WritePending();
}

void LogFile::WritePending() {
  if (pending_.empty()) return;
  if (fd_ >= 0 && !WriteAllv(fd_, &pending_)) WriteDatedStderr(OsMessage("write", path_));
  pending_.clear();
  pending_bytes_ = 0;
}

common::Error LogFile::Rotate() {
  if (fd_ >= 0) {
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return common::Error::New(OsMessage("close", path_));
  }
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0 && !backup_.empty()) {
    // Never replace an earlier backup (or its archive) of the same name.
    std::string target = backup_;
    for (int n = 1; Exists(target) || Exists(target + ".gz"); ++n) {
      target = rule_->NumberedName(backup_, n);
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return common::Error::New("rename " + path_ + " " + target + ": " + std::strerror(errno));
    }
    StartFollowUp(target, compress_, rule_);
  }
  backup_ = rule_->BackupFileName();
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return common::Error::New(OsMessage("open", path_));
  return {};
}

common::Error LogFile::Close() {
  common::MutexLock close_lock(&close_mu_);
  if (finished_) return {};
  finished_ = true;
  {
    common::MutexLock lock(&mu_);
    closed_ = true;
  }
  not_empty_.SignalAll();
  not_full_.SignalAll();
  writer_.join();
  if (fd_ < 0) return {};
  common::Error err;
  if (::fsync(fd_) != 0 && errno != EINVAL) err = common::Error::New(OsMessage("sync", path_));
  if (::close(fd_) != 0 && !err) err = common::Error::New(OsMessage("close", path_));
  fd_ = -1;
  return err;
}

}  // namespace logging
