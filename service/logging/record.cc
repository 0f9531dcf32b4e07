// The path of one record from its writer to its line: threshold, field list,
// truncation, encoding, destination.
#include <cassert>
#include <string>
#include <vector>

#include "service/logging/caller.h"
#include "service/logging/clock.h"
#include "service/logging/color.h"
#include "service/logging/encoder.h"
#include "service/logging/field_list.h"
#include "service/logging/hex.h"
#include "service/logging/json_text.h"
#include "service/logging/logging.h"
#include "service/logging/record_buffers.h"
#include "service/logging/settings.h"

namespace logging {

namespace {

// Kinds whose text content is the system's own multi-line text (a stack
// trace, a fatal message and its trace, an alert report), written with its
// line breaks in the plain encoding. Any other record is one line there.
bool KeepsLineBreaks(Level level) {
  return level == Level::kStack || level == Level::kSevere || level == Level::kAlert;
}

// The record's fields in order: logger fields (the duration among them),
// extra fields, caller, trace, span. Returns a guess of the bytes they add.
size_t CollectFields(const LoggerState* logger, const std::vector<Field>& fields,
                     const std::source_location* loc, char (&trace_buf)[32], char (&span_buf)[16],
                     FieldList* list) {
  size_t extra_bytes = 0;
  if (logger != nullptr) {
    const std::vector<Field>& own = logger->fields;
    for (size_t k = 0; k <= own.size(); ++k) {
      if (logger->duration_len > 0 && k == logger->duration_at) {
        list->Add(FieldView::VerbatimText(
            "duration", std::string_view(logger->duration, logger->duration_len)));
      }
      if (k == own.size()) break;
      list->Add(FieldView::Of(own[k]));
      extra_bytes += own[k].key.size() + 24;
    }
  }
  for (const Field& f : fields) {
    list->Add(FieldView::Of(f));
    extra_bytes += f.key.size() + 24;
  }
  if (loc != nullptr) {
    bool verbatim = false;
    std::string_view caller = CallerText(*loc, &verbatim);
    list->Add(verbatim ? FieldView::VerbatimText("caller", caller)
                       : FieldView::Text("caller", caller));
  }
  if (logger != nullptr && logger->trace.valid()) {
    list->Add(FieldView::VerbatimText("trace", HexDigits(logger->trace.trace_id, trace_buf)));
    list->Add(FieldView::VerbatimText("span", HexDigits(logger->trace.span_id, span_buf)));
  }
  return extra_bytes;
}

// One record; `content_verbatim` says that the text content needs no JSON escaping.
void WriteRecord(Level level, const LoggerState* logger, std::string_view content,
                 bool content_verbatim, const RawJson* raw, const std::vector<Field>& fields,
                 const std::source_location* loc) {
  const Settings& s = CurrentSettings();
  if (!Enabled(s, level)) return;

  FieldList list;
  char trace_buf[32];
  char span_buf[16];
  const size_t extra_bytes = CollectFields(logger, fields, loc, trace_buf, span_buf, &list);
  FieldView body = content_verbatim ? FieldView::VerbatimText("content", content)
                                    : FieldView::Text("content", content);
  if (raw != nullptr) {
    body.kind = ValueKind::kRaw;
    body.text = raw->json;
  } else if (s.max_content > 0 && content.size() > s.max_content) {
    body.text = content.substr(0, s.max_content);
    FieldView truncated = FieldView::Bool("truncated", true);
    truncated.verbatim_key = true;
    list.Add(truncated);
  }

  RecordView r;
  r.layout = s.layout;
  r.time = ToLocal(Now());
  r.level = LevelName(level);
  r.content = body;
  r.fields = list.data();
  r.field_count = list.size();
  r.keep_line_breaks = KeepsLineBreaks(level);

  // The line is encoded into a buffer kept from this thread's last record, so
  // steady writing allocates nothing (and writes into memory in its cache).
  thread_local std::string spare;
  std::string line;
  line.swap(spare);
  line.clear();
  line.reserve(body.text.size() + body.text.size() / 8 + extra_bytes + 224);
  common::Error err = s.plain_encoding ? AppendPlain(r, ColorOn(), &line) : AppendJson(r, &line);
  if (err) {
    WriteDatedStderr(err.text());
    return;
  }
  CurrentDestination().Write(level, line);
  if (line.capacity() <= kKeepBytes) spare.swap(line);
}

}  // namespace

bool Enabled(Level level) { return Enabled(CurrentSettings(), level); }

void Write(Level level, const LoggerState* logger, std::string_view content, const RawJson* raw,
           std::vector<Field> fields, const std::source_location* loc) {
  WriteRecord(level, logger, content, false, raw, fields, loc);
}

void Write(Level level, const LoggerState* logger, PlainContent content,
           const std::source_location* loc) {
  assert(JsonPlain(content.text));
  WriteRecord(level, logger, content.text, true, nullptr, {}, loc);
}

void Writef(Level level, const LoggerState* logger, const LocatedText& f, fmt::format_args args) {
  if (!Enabled(CurrentSettings(), level)) return;
  thread_local fmt::memory_buffer buf;
  buf.clear();
  try {
    fmt::vformat_to(fmt::appender(buf), fmt::string_view(f.text.data(), f.text.size()), args);
  } catch (const fmt::format_error& e) {
    buf.clear();
    fmt::format_to(fmt::appender(buf), "{} [format error: {}]", f.text, e.what());
  }
  Write(level, logger, std::string_view(buf.data(), buf.size()), nullptr, {}, &f.loc);
  if (buf.capacity() > kKeepBytes) buf = fmt::memory_buffer();
}

void Alert(std::string_view text) { Write(Level::kAlert, nullptr, text, nullptr, {}, nullptr); }

void Severe(std::string_view text) { Write(Level::kSevere, nullptr, text, nullptr, {}, nullptr); }

}  // namespace logging
