// The process-wide log system: settings, the current destination, and the
// path of one record from the writer to its line.
#include "service/logging/logging.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "service/logging/console_writer.h"
#include "service/logging/encoder.h"
#include "service/logging/file_destination.h"
#include "service/logging/json_text.h"
#include "service/logging/test_hooks.h"
#include "service/logging/time_layout.h"

namespace logging {

namespace {

// Record buffers up to this size are kept for the thread's next record.
constexpr size_t kKeepBytes = 16 * 1024;

// The order matters, because Enabled compares with <=. With kErrorThreshold (2), info records fail
// 2 <= 1 and error records pass 2 <= 2.
enum Threshold { kDebugThreshold = 0, kInfoThreshold, kErrorThreshold, kSevereThreshold };

// Fixed by set-up, read on every record; replaced as a whole, never modified.
struct Settings {
  int threshold = kDebugThreshold;
  bool plain = false;
  bool stat = true;
  uint32_t max_content = 0;
  const TimeLayout* layout = &DefaultTimeLayout();
  int64_t stack_cooldown_ms = 100;
};

// Settings and destinations are swapped atomically; the old ones are kept
// (never freed) because a writer may still hold them.
// Function-local statics, so that records written while other files are
// still being initialised find them ready.
std::atomic<const Settings*>& CurrentSettings() {
  static std::atomic<const Settings*> settings{new Settings};
  return settings;
}
std::atomic<Destination*>& CurrentDestination() {
  static std::atomic<Destination*> dest{new ConsoleWriter};
  return dest;
}
std::mutex g_state_mu;  // set-up, close and reset
bool g_set_up = false;
// Touched with g_state_mu held: SetUp, Close and Reset take it before they retire anything. The
// vector itself is never destroyed.
std::vector<const void*>& Retired() {
  static auto* retired = new std::vector<const void*>;
  return *retired;
}

std::atomic<int64_t> g_stack_last{0};  // MonoMillis() of the last stack record written
// Stack records suppressed since the last one written; Stack reports the count and sets it back to
// zero.
std::atomic<int64_t> g_stack_dropped{0};

// Colour in plain encoding: decided once at start, unless a test forces it.
bool ColorAtStart() {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && no_color[0] != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return ::isatty(STDOUT_FILENO) == 1;
}
// -1 leaves the start-up decision in force; 0 forces colour off and 1 forces it on.
std::atomic<int> g_color_forced{-1};

// The environment and terminal are examined on the first call and the answer is kept, which is why
// SetUp calls this early and ignores the result.
bool Color() {
  static const bool at_start = ColorAtStart();
  int forced = g_color_forced.load(std::memory_order_relaxed);
  return forced < 0 ? at_start : forced == 1;
}

std::atomic<bool> g_caller_fixed{false};
std::string g_fixed_caller;

// Severe and alert records pass at every threshold. Stat records need both the stat switch and a
// threshold that lets info through.
bool Enabled(const Settings& s, Level level) {
  switch (level) {
    case Level::kDebug:
      return s.threshold <= kDebugThreshold;
    case Level::kInfo:
      return s.threshold <= kInfoThreshold;
    case Level::kStat:
      return s.stat && s.threshold <= kInfoThreshold;
    case Level::kSlow:
    case Level::kError:
    case Level::kStack:
      return s.threshold <= kErrorThreshold;
    case Level::kSevere:
    case Level::kAlert:
      return true;
  }
  return true;
}

// "dir/file.cc:12": the last directory and the file name of the location.
// A statement writes many records, so each thread keeps the texts of recent
// locations (a location's file name is a literal: its address identifies it).
std::string_view CallerText(const std::source_location& loc, bool* plain) {
  // The acquire load pairs with the release store in SetCaller, so the text is complete once the
  // flag is seen. *plain is left as the caller set it, and WriteRecord's false makes the encoder
  // check the text.
  if (g_caller_fixed.load(std::memory_order_acquire)) return g_fixed_caller;
  struct Entry {
    const char* file = nullptr;
    uint_least32_t line = 0;
    uint8_t len = 0;
    bool plain = false;  // nothing in the text needs JSON escaping
    char text[246];
  };
  // A direct-mapped cache: locations that share a slot overwrite each other. The returned view
  // points into the slot, so it holds only until this thread asks for another location that falls
  // there.
  thread_local Entry recent[32];
  const char* name = loc.file_name();
  size_t slot = (reinterpret_cast<uintptr_t>(name) / 8 + loc.line()) % 32;
  Entry& e = recent[slot];
  if (e.file != name || e.line != loc.line()) {
    std::string_view file = name;
    // Keeps the part after the second-last slash: "/src/service/logging/a.cc" becomes
    // "logging/a.cc". A path with a single slash, such as "logging/a.cc", stays whole.
    size_t last = file.rfind('/');
    if (last != std::string_view::npos && last > 0) {
      size_t before = file.rfind('/', last - 1);
      if (before != std::string_view::npos) file.remove_prefix(before + 1);
    }
    auto res = fmt::format_to_n(e.text, sizeof e.text, "{}:{}", file, loc.line());
    // format_to_n reports the full length even when it cut the text, hence the min. The buffer's
    // 246 bytes keep the length within uint8_t.
    e.len = static_cast<uint8_t>(std::min(res.size, sizeof e.text));
    e.plain = JsonPlain(std::string_view(e.text, e.len));
    e.file = name;
    e.line = loc.line();
  }
  *plain = e.plain;
  return std::string_view(e.text, e.len);
}

// The two hexadecimal digits of every byte value.
struct HexPairs {
  char of[256][2];
  HexPairs() {
    static const char kDigits[] = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
      of[b][0] = kDigits[b >> 4];
      of[b][1] = kDigits[b & 0xf];
    }
  }
};
const HexPairs kHexPairs;

// Writes 2 * N characters into buf, without a terminator, and returns a view of them; buf must be
// that large and outlive the view. The byte 0xa7 gives "a7".
template <size_t N>
std::string_view Hex(const std::array<uint8_t, N>& bytes, char* buf) {
  for (size_t i = 0; i < N; ++i) std::memcpy(buf + 2 * i, kHexPairs.of[bytes[i]], 2);
  return std::string_view(buf, 2 * N);
}

// The record's fields in order: logger fields, extra fields, caller, trace,
// span, truncated. Small lists stay on the stack.
class FieldList {
 public:
  void Add(const FieldView& f) {
    if (n_ < kInline) {
      inline_[n_++] = f;
      return;
    }
    // The 13th field moves the list to the heap: the 12 inline entries are copied first, so order
    // is kept and data() stays one contiguous array. A pointer from data() is good only until the
    // next Add.
    if (heap_.empty()) heap_.assign(inline_, inline_ + n_);
    heap_.push_back(f);
    ++n_;
  }
  const FieldView* data() const { return heap_.empty() ? inline_ : heap_.data(); }
  size_t size() const { return n_; }

 private:
  static constexpr size_t kInline = 12;
  FieldView inline_[kInline];
  std::vector<FieldView> heap_;
  size_t n_ = 0;
};

void Retire(const void* p) { Retired().push_back(p); }

void ReplaceSettings(Settings* s) {
  Retire(CurrentSettings().exchange(s, std::memory_order_acq_rel));
}

}  // namespace

namespace {

// One record; `content_plain` says that the text content needs no JSON escaping.
void WriteRecord(Level level, const LoggerState* logger, std::string_view content,
                 bool content_plain, const RawJson* raw, const std::vector<Field>& fields,
                 const std::source_location* loc) {
  // Loaded once, so the whole record is written under one set of settings even if SetUp replaces
  // them meanwhile.
  const Settings& s = *CurrentSettings().load(std::memory_order_acquire);
  if (!Enabled(s, level)) return;

  FieldList list;
  size_t extra_bytes = 0;
  const common::TraceIds* trace = nullptr;
  if (logger != nullptr) {
    if (logger->trace.valid()) trace = &logger->trace;
    const std::vector<Field>& own = logger->fields;
    // Runs one step past the last field so that a duration added after all of them is still
    // placed. With two fields, a duration and then a third field, duration_at is 2 and the
    // duration goes in before own[2].
    for (size_t k = 0; k <= own.size(); ++k) {
      if (logger->duration_len > 0 && k == logger->duration_at) {
        list.Add(FieldView::PlainText("duration",
                                      std::string_view(logger->duration, logger->duration_len)));
      }
      if (k == own.size()) break;
      list.Add(FieldView::Of(own[k]));
      extra_bytes += own[k].key.size() + 24;
    }
  }
  for (const Field& f : fields) {
    list.Add(FieldView::Of(f));
    extra_bytes += f.key.size() + 24;
  }
  if (loc != nullptr) {
    bool plain = false;
    std::string_view caller = CallerText(*loc, &plain);
    list.Add(plain ? FieldView::PlainText("caller", caller) : FieldView::Text("caller", caller));
  }
  // These buffers stand outside the block below because the list holds views into them until the
  // line is encoded.
  char trace_buf[32];
  char span_buf[16];
  if (trace != nullptr) {
    list.Add(FieldView::PlainText("trace", Hex(trace->trace_id, trace_buf)));
    list.Add(FieldView::PlainText("span", Hex(trace->span_id, span_buf)));
  }
  FieldView body = content_plain ? FieldView::PlainText("content", content)
                                 : FieldView::Text("content", content);
  // A raw value takes the place of the text and is exempt from the length limit, since cutting it
  // would break the JSON.
  if (raw != nullptr) {
    body.kind = ValueKind::kRaw;
    body.text = raw->json;
  } else if (s.max_content > 0 && content.size() > s.max_content) {
    // The limit counts bytes: with max_content 5, "abcdefgh" is written as "abcde" and the record
    // gains truncated=true as its last field.
    body.text = content.substr(0, s.max_content);
    FieldView truncated = FieldView::Bool("truncated", true);
    truncated.plain_key = true;
    list.Add(truncated);
  }

  RecordView r;
  r.layout = s.layout;
  r.time = ToLocal(Now());
  r.level = LevelName(level);
  r.content = body;
  r.fields = list.data();
  r.field_count = list.size();

  // The line is encoded into a buffer kept from this thread's last record, so
  // steady writing allocates nothing (and writes into memory in its cache).
  thread_local std::string spare;
  std::string line;
  line.swap(spare);
  line.clear();
  // An estimate to avoid regrowth, not a limit. An 800-byte content and one field with a 4-byte
  // key reserve 800 + 100 + 28 + 224 = 1152 bytes.
  line.reserve(body.text.size() + body.text.size() / 8 + extra_bytes + 224);
  common::Error err = s.plain ? AppendPlain(r, Color(), &line) : AppendJson(r, &line);
  // Nothing reaches the destination when encoding fails; the error text goes to standard error
  // instead.
  if (err) {
    Fallback(err.text());
    return;
  }
  // The pointer stays usable even if Close swaps the destination now, because replaced
  // destinations are retired rather than freed.
  CurrentDestination().load(std::memory_order_acquire)->Write(level, line);
  // Hands the buffer back for the next record; one that grew beyond kKeepBytes is freed here, so a
  // single huge record does not pin memory in each thread.
  if (line.capacity() <= kKeepBytes) spare.swap(line);
}

}  // namespace

bool Enabled(Level level) {
  return Enabled(*CurrentSettings().load(std::memory_order_acquire), level);
}

void Write(Level level, const LoggerState* logger, std::string_view content, const RawJson* raw,
           std::vector<Field> fields, const std::source_location* loc) {
  WriteRecord(level, logger, content, false, raw, fields, loc);
}

// The caller vouches that the content needs no escaping. The assert checks it only in builds
// without NDEBUG; otherwise the text is passed on as plain unchecked.
void Write(Level level, const LoggerState* logger, PlainContent content,
           const std::source_location* loc) {
  assert(JsonPlain(content.text));
  WriteRecord(level, logger, content.text, true, nullptr, {}, loc);
}

void Writef(Level level, const LoggerState* logger, const Text& f, fmt::format_args args) {
  // Checked before formatting so that a disabled record costs no formatting; WriteRecord checks
  // again for callers that come by other ways.
  if (!Enabled(*CurrentSettings().load(std::memory_order_acquire), level)) return;
  thread_local fmt::memory_buffer buf;
  buf.clear();
  try {
    fmt::vformat_to(fmt::appender(buf), fmt::string_view(f.text.data(), f.text.size()), args);
  } catch (const fmt::format_error& e) {
    // Drops whatever was formatted before the error, then writes the unformatted text with the
    // reason, so a bad format string still leaves a record.
    buf.clear();
    fmt::format_to(fmt::appender(buf), "{} [format error: {}]", f.text, e.what());
  }
  Write(level, logger, std::string_view(buf.data(), buf.size()), nullptr, {}, &f.loc);
  if (buf.capacity() > kKeepBytes) buf = fmt::memory_buffer();
}

void Logger::AddDuration(std::chrono::nanoseconds d) {
  std::string text = FormatMillis(d);
  if (state_.duration_len == 0 && text.size() <= sizeof state_.duration) {
    std::memcpy(state_.duration, text.data(), text.size());
    state_.duration_len = static_cast<uint8_t>(text.size());
    // The number of fields added so far; WriteRecord uses it to put the duration back in its place
    // among them.
    state_.duration_at = state_.fields.size();
    return;
  }
  state_.fields.push_back(Field{"duration", std::move(text)});
}

// Copies the logger, so the original can go on being used without the duration.
Logger Logger::WithDuration(std::chrono::nanoseconds d) const& {
  Logger l = *this;
  l.AddDuration(d);
  return l;
}

Logger Logger::WithDuration(std::chrono::nanoseconds d) && {
  AddDuration(d);
  return std::move(*this);
}

Logger Logger::WithFields(std::vector<Field> fields) const {
  Logger l = *this;
  for (auto& f : fields) l.state_.fields.push_back(std::move(f));
  return l;
}

void Stack(std::string_view value, std::source_location loc) {
  const Settings& s = *CurrentSettings().load(std::memory_order_acquire);
  if (!Enabled(s, Level::kStack)) return;
  if (CurrentDestination().load(std::memory_order_acquire)->LimitsStacks()) {
    int64_t now = MonoMillis();
    // With a cooldown of 100 and the last stack written at 1000, one at 1100 is counted and
    // dropped, while one at 1101 is written after a line saying how many were discarded.
    if (now - g_stack_last.load(std::memory_order_acquire) <= s.stack_cooldown_ms) {
      g_stack_dropped.fetch_add(1, std::memory_order_acq_rel);
      return;
    }
    g_stack_last.store(now, std::memory_order_release);
    int64_t dropped = g_stack_dropped.exchange(0, std::memory_order_acq_rel);
    if (dropped > 0) {
      Write(Level::kError, nullptr, fmt::format("Discarded {} error messages", dropped), nullptr,
            {}, &loc);
    }
  }
  std::string text(value);
  text += '\n';
  text += CurrentStack();
  Write(Level::kStack, nullptr, text, nullptr, {}, nullptr);
}

void Alert(std::string_view text) { Write(Level::kAlert, nullptr, text, nullptr, {}, nullptr); }

void Severe(std::string_view text) { Write(Level::kSevere, nullptr, text, nullptr, {}, nullptr); }

// Goes straight to the error descriptor, past settings, encoder and destination, so it can report
// a failure of the record path without calling back into it.
void Fallback(std::string_view text) {
  static const TimeLayout* prefix = new TimeLayout("2006/01/02 15:04:05 ");
  std::string line;
  line.reserve(text.size() + 24);
  prefix->AppendTo(ToLocal(Now()), &line);
  line.append(text);
  // The date prefix means line is not empty even for an empty text, as back() requires.
  if (line.back() != '\n') line.push_back('\n');
  WriteAll(ConsoleErrFd(), line);
}

[[noreturn]] void SevereExit(const common::Error& err) {
  std::string text = err.text() + "\n\n" + CurrentStack();
  Fallback(text);
  Severe(text);
  Close();  // the severe record must reach its file before the process ends
  // _exit runs no exit handlers and flushes no stdio buffers, so they are flushed by hand.
  std::fflush(nullptr);
  ::_exit(1);
}

// Only the first call takes effect until Reset; later ones return no error and change nothing. The
// new settings are in force before the log directory is opened, so on a file error they remain,
// with the destination unchanged.
common::Error SetUp(const LogConf& conf) {
  std::lock_guard<std::mutex> lock(g_state_mu);
  if (g_set_up) return {};
  g_set_up = true;
  Color();  // decide the colour now, at start

  // Works on a private copy, since other threads may be reading the current settings;
  // ReplaceSettings then publishes it whole. A Level matching none of the four words keeps the
  // copied threshold.
  auto* s = new Settings(*CurrentSettings().load(std::memory_order_acquire));
  if (conf.Level == "debug") s->threshold = kDebugThreshold;
  if (conf.Level == "info") s->threshold = kInfoThreshold;
  if (conf.Level == "error") s->threshold = kErrorThreshold;
  if (conf.Level == "severe") s->threshold = kSevereThreshold;
  if (!conf.Stat) s->stat = false;
  if (!conf.TimeFormat.empty()) s->layout = new TimeLayout(conf.TimeFormat);
  s->max_content = conf.MaxContentLength;
  s->plain = conf.Encoding == "plain";
  s->stack_cooldown_ms = conf.StackCooldownMillis;
  ReplaceSettings(s);

  if (conf.Mode != "file" && conf.Mode != "volume") return {};
  auto dir = LogDirectory(conf);
  if (!dir.ok()) return dir.err;
  auto dest = FileDestination::Open(conf, dir.value);
  if (!dest.ok()) return dest.err;
  Retire(CurrentDestination().exchange(dest.value.release(), std::memory_order_acq_rel));
  return {};
}

// Puts a console writer in place first, so records written from now on have a destination, then
// closes the old one outside the lock so that a slow close does not hold up g_state_mu. g_set_up
// stays true.
common::Error Close() {
  Destination* old;
  {
    std::lock_guard<std::mutex> lock(g_state_mu);
    old = CurrentDestination().exchange(new ConsoleWriter, std::memory_order_acq_rel);
    Retire(old);
  }
  return old->Close();
}

namespace testhooks {

void SetCaller(const std::string& caller) {
  // Lowered before the text changes and raised only after it is complete. An empty caller leaves
  // it lowered, which brings back the real locations.
  g_caller_fixed.store(false, std::memory_order_release);
  g_fixed_caller = caller;
  if (!caller.empty()) g_caller_fixed.store(true, std::memory_order_release);
}

void SetColor(std::optional<bool> on) {
  g_color_forced.store(on.has_value() ? (*on ? 1 : 0) : -1, std::memory_order_relaxed);
}

void Reset() {
  // Must come before the lock: Close takes g_state_mu itself, and std::mutex cannot be locked
  // twice by one thread.
  Close();
  std::lock_guard<std::mutex> lock(g_state_mu);
  g_set_up = false;
  ReplaceSettings(new Settings);
  g_stack_last.store(0);
  g_stack_dropped.store(0);
}

}  // namespace testhooks

}  // namespace logging
