/*
 * Writes a protobuf message as compact JSON by walking it through reflection. AppendMessage lists
 * the set fields and sends each to AppendMap or AppendValue, and AppendValue calls AppendMessage
 * again for a sub-message, so the recursion goes as deep as the nesting. Text goes straight into
 * the caller's string; an error stops the walk, and AppendRequestJson then cuts off what was
 * written.
 */
#include "service/envelope/links/request_json.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <vector>

#include "service/logging/json_text.h"

namespace envelope {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Three bytes make a 24-bit number that is cut into four 6-bit indexes; a rest of one or two bytes
// is padded with '='. The single byte 0x4D gives v = 0x4D0000, indexes 19 and 16, and so "TQ==".
// Empty input gives just the quotes.
void AppendBase64(const std::string& in, std::string* out) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out->push_back('"');
  size_t i = 0;
  // Adding to `i` rather than subtracting from the unsigned size keeps inputs shorter than two
  // bytes from wrapping around.
  for (; i + 2 < in.size(); i += 3) {
    // The uint8_t casts keep bytes from 0x80 up from being sign-extended into the neighbouring
    // bits where char is signed.
    uint32_t v = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8 | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out->push_back(kAlphabet[(v >> s) & 63]);
  }
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out->push_back(kAlphabet[(v >> 18) & 63]);
    out->push_back(kAlphabet[(v >> 12) & 63]);
    out->append("==");
  } else if (i + 2 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8;
    out->push_back(kAlphabet[(v >> 18) & 63]);
    out->push_back(kAlphabet[(v >> 12) & 63]);
    out->push_back(kAlphabet[(v >> 6) & 63]);
    out->push_back('=');
  }
  out->push_back('"');
}

common::Error AppendMessage(const Message& m, std::string* out);

// One value of `f`: element `index` of a repeated field, or the single value (index < 0).
common::Error AppendValue(const Message& m, const FieldDescriptor* f, int index, std::string* out) {
  const Reflection* r = m.GetReflection();
  const bool rep = index >= 0;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      logging::AppendInt(rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f), out);
      return {};
    case FieldDescriptor::CPPTYPE_INT64:
      logging::AppendInt(rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f), out);
      return {};
    case FieldDescriptor::CPPTYPE_UINT32:
      logging::AppendInt(rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f), out);
      return {};
    case FieldDescriptor::CPPTYPE_UINT64:
      out->append(std::to_string(rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f)));
      return {};
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return logging::AppendJsonDouble(rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f),
                                       out);
    case FieldDescriptor::CPPTYPE_FLOAT:
      return logging::AppendJsonDouble(rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f),
                                       out);
    case FieldDescriptor::CPPTYPE_BOOL:
      out->append((rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f)) ? "true" : "false");
      return {};
    case FieldDescriptor::CPPTYPE_ENUM:
      // Reading the number instead of the descriptor also works for values the enum does not
      // define.
      logging::AppendInt(rep ? r->GetRepeatedEnumValue(m, f, index) : r->GetEnumValue(m, f), out);
      return {};
    case FieldDescriptor::CPPTYPE_STRING: {
      // `s` may refer to this buffer when the field is not stored as a std::string, so it must
      // live as long as `s`.
      std::string scratch;
      const std::string& s = rep ? r->GetRepeatedStringReference(m, f, index, &scratch)
                                 : r->GetStringReference(m, f, &scratch);
      if (f->type() == FieldDescriptor::TYPE_BYTES) {
        AppendBase64(s, out);
      } else {
        logging::AppendJsonString(s, out);
      }
      return {};
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return AppendMessage(rep ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f), out);
  }
  return {};
}

// A map field: an object keyed by the entries' keys in their text form, sorted.
common::Error AppendMap(const Message& m, const FieldDescriptor* f, std::string* out) {
  const Reflection* r = m.GetReflection();
  const FieldDescriptor* key = f->message_type()->map_key();
  const FieldDescriptor* value = f->message_type()->map_value();
  // Each key's text is paired with its entry's index, so sorting the pairs gives a stable output
  // whatever order the map yields. The order is that of text, not of numbers: keys 2 and 10 come
  // out as "10", "2".
  std::vector<std::pair<std::string, int>> keys;
  for (int i = 0; i < r->FieldSize(m, f); ++i) {
    const Message& entry = r->GetRepeatedMessage(m, f, i);
    std::string k;
    if (key->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
      // Taken raw, since AppendValue would add quotes here and AppendJsonString adds them below.
      k = entry.GetReflection()->GetString(entry, key);
    } else {
      if (common::Error err = AppendValue(entry, key, -1, &k)) return err;
    }
    keys.emplace_back(std::move(k), i);
  }
  std::sort(keys.begin(), keys.end());
  out->push_back('{');
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out->push_back(',');
    logging::AppendJsonString(keys[i].first, out);
    out->push_back(':');
    const Message& entry = r->GetRepeatedMessage(m, f, keys[i].second);
    // An entry's value is written even when it is zero or empty, as presence is not checked here.
    if (common::Error err = AppendValue(entry, value, -1, out)) return err;
  }
  out->push_back('}');
  return {};
}

common::Error AppendMessage(const Message& m, std::string* out) {
  std::vector<const FieldDescriptor*> fields;
  m.GetReflection()->ListFields(m, &fields);  // set fields only, by number
  out->push_back('{');
  bool first = true;
  for (const FieldDescriptor* f : fields) {
    if (!first) out->push_back(',');
    first = false;
    logging::AppendJsonString(f->name(), out);
    out->push_back(':');
    common::Error err;
    // Must be tested before is_repeated(), which is true for map fields too.
    if (f->is_map()) {
      err = AppendMap(m, f, out);
    } else if (f->is_repeated()) {
      out->push_back('[');
      for (int i = 0; i < m.GetReflection()->FieldSize(m, f); ++i) {
        if (i > 0) out->push_back(',');
        // Leaves only the element loop; the error is returned after the closing bracket.
        if ((err = AppendValue(m, f, i, out))) break;
      }
      out->push_back(']');
    } else {
      err = AppendValue(m, f, -1, out);
    }
    if (err) return err;
  }
  out->push_back('}');
  return {};
}

}  // namespace

common::Error AppendRequestJson(const Message& m, std::string* out) {
  // Remembered so that a failure removes only this message's text and keeps what the caller had
  // already put in `out`.
  size_t size = out->size();
  common::Error err = AppendMessage(m, out);
  if (err) out->resize(size);
  return err;
}

}  // namespace envelope
