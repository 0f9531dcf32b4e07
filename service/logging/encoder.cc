#include "service/logging/encoder.h"

#include <cstring>
#include <vector>

#include "service/logging/json_text.h"

namespace logging {

namespace {

constexpr size_t kInlineFields = 16;

common::Error AppendJsonValue(const FieldView& v, std::string* out) {
  switch (v.kind) {
    case ValueKind::kText:
      AppendJsonString(v.text, out);
      return {};
    case ValueKind::kInt:
      AppendInt(v.i, out);
      return {};
    case ValueKind::kDouble:
      return AppendJsonDouble(v.d, out);
    case ValueKind::kBool:
      out->append(v.b ? "true" : "false");
      return {};
    case ValueKind::kRaw:
      return AppendRawJson(v.text, out);
  }
  return {};
}

common::Error AppendPlainValue(const FieldView& v, std::string* out) {
  switch (v.kind) {
    case ValueKind::kText:
      out->append(v.text);
      return {};
    case ValueKind::kInt:
      AppendInt(v.i, out);
      return {};
    case ValueKind::kDouble:
      AppendPlainDouble(v.d, out);
      return {};
    case ValueKind::kBool:
      out->append(v.b ? "true" : "false");
      return {};
    case ValueKind::kRaw:
      return AppendRawJson(v.text, out);
  }
  return {};
}

// Terminal colour of each level name (ECMA-48 SGR codes).
std::string_view ColorOf(std::string_view level) {
  if (level == "error" || level == "fatal" || level == "alert") return "31";
  if (level == "debug" || level == "slow") return "33";
  if (level == "stat") return "32";
  if (level == "info") return "34";
  return {};
}

// Byte order of keys; most keys differ in their first byte.
inline bool KeyLess(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }
  return a < b;
}

}  // namespace

FieldView FieldView::Of(const Field& f) { return OfValue(f.key, f.value); }

FieldView FieldView::OfValue(std::string_view key, const Value& value) {
  FieldView v{};
  v.key = key;
  switch (value.index()) {
    case 0:
      v.text = std::get<std::string>(value);
      break;
    case 1:
      v.kind = ValueKind::kInt;
      v.i = std::get<int64_t>(value);
      break;
    case 2:
      v.kind = ValueKind::kDouble;
      v.d = std::get<double>(value);
      break;
    case 3:
      v.kind = ValueKind::kBool;
      v.b = std::get<bool>(value);
      break;
    default:
      v.kind = ValueKind::kRaw;
      v.text = std::get<RawJson>(value).json;
      break;
  }
  return v;
}

common::Error AppendJson(const RecordView& r, std::string* out) {
  thread_local std::string timestamp;
  timestamp.clear();
  r.layout->AppendTo(r.time, &timestamp);

  FieldView own[3];
  own[0] = FieldView::PlainText("@timestamp", timestamp);
  own[0].plain = JsonPlain(timestamp);
  own[1] = FieldView::PlainText("level", r.level);
  own[2] = r.content;
  own[2].key = "content";
  own[2].plain_key = true;

  // Every entry of the object, fields first so that the record's own keys,
  // added last, win; a stable sort keeps that order among equal keys.
  const FieldView* inline_entries[kInlineFields];
  std::vector<const FieldView*> heap_entries;
  size_t n = r.field_count + 3;
  const FieldView** entries = inline_entries;
  if (n > kInlineFields) {
    heap_entries.resize(n);
    entries = heap_entries.data();
  }
  for (size_t k = 0; k < r.field_count; ++k) entries[k] = &r.fields[k];
  for (size_t k = 0; k < 3; ++k) entries[r.field_count + k] = &own[k];
  for (size_t k = 1; k < n; ++k) {
    const FieldView* e = entries[k];
    size_t j = k;
    while (j > 0 && KeyLess(e->key, entries[j - 1]->key)) {
      entries[j] = entries[j - 1];
      --j;
    }
    entries[j] = e;
  }

  size_t start = out->size();
  char open = '{';  // then the separator of the entries
  for (size_t k = 0; k < n; ++k) {
    const FieldView& e = *entries[k];
    if (k + 1 < n && entries[k + 1]->key == e.key) continue;
    if (e.plain_key) {
      // The writer's own key (and text): copied as they stand.
      bool text = e.plain && e.kind == ValueKind::kText;
      size_t at = out->size();
      out->resize(at + e.key.size() + 4 + (text ? e.text.size() + 2 : 0));
      char* o = out->data() + at;
      *o++ = open;
      *o++ = '"';
      if (!e.key.empty()) std::memcpy(o, e.key.data(), e.key.size());
      o += e.key.size();
      *o++ = '"';
      *o++ = ':';
      if (text) {
        *o++ = '"';
        if (!e.text.empty()) std::memcpy(o, e.text.data(), e.text.size());
        o[e.text.size()] = '"';
        open = ',';
        continue;
      }
    } else {
      out->push_back(open);
      AppendJsonString(e.key, out);
      out->push_back(':');
    }
    open = ',';
    if (common::Error err = AppendJsonValue(e, out)) {
      out->resize(start);
      return err;
    }
  }
  if (open == '{') out->push_back('{');
  out->append("}\n");
  return {};
}

common::Error AppendPlain(const RecordView& r, bool color, std::string* out) {
  size_t start = out->size();
  r.layout->AppendTo(r.time, out);
  out->push_back('\t');
  std::string_view code = color ? ColorOf(r.level) : std::string_view();
  if (!code.empty()) {
    out->append("\x1b[");
    out->append(code);
    out->append(";1m");
  }
  out->push_back(' ');
  out->append(r.level);
  out->push_back(' ');
  if (!code.empty()) out->append("\x1b[0m");
  out->push_back('\t');
  if (r.content.kind == ValueKind::kText) {
    out->append(r.content.text);
  } else {
    common::Error err = r.content.kind == ValueKind::kRaw ? AppendRawJson(r.content.text, out)
                                                          : AppendJsonValue(r.content, out);
    if (err) {
      out->resize(start);
      return err;
    }
    out->push_back('\n');
  }
  for (size_t k = 0; k < r.field_count; ++k) {
    out->push_back('\t');
    out->append(r.fields[k].key);
    out->push_back('=');
    if (common::Error err = AppendPlainValue(r.fields[k], out)) {
      out->resize(start);
      return err;
    }
  }
  out->push_back('\n');
  return {};
}

}  // namespace logging
