/*
 * Checks protobuf data for broken encoding and for invalid UTF-8 in proto3 string fields.
 * CheckWire scans encoded bytes against a descriptor without building a message, using Walk to
 * recurse into submessages. StringsValid does the text check on a message already in memory,
 * through reflection. Both rely on ValidUtf8 and stop at the first problem.
 */
#include "service/envelope/wire_check.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <string>
#include <vector>

namespace envelope {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedInputStream;

constexpr int kMaxDepth = 100;  // the protobuf runtime's own nesting limit

// Proto2 strings and bytes fields are left out, so their content may be any bytes.
bool ChecksUtf8(const FieldDescriptor* f) {
  return f->type() == FieldDescriptor::TYPE_STRING &&
         f->file()->syntax() == FileDescriptor::SYNTAX_PROTO3;
}

// Reads fields up to the current limit. For 0A 03 E6 9F A5 the tag 0A means field 1,
// length-delimited; 03 is the length; the rest is one three-byte character, which passes if field
// 1 is a proto3 string.
common::Error Walk(CodedInputStream* in, const Descriptor* type, int depth) {
  if (depth > kMaxDepth) return ErrInvalidWireFormat();
  while (in->BytesUntilLimit() > 0) {
    uint32_t tag = in->ReadTag();
    if (tag == 0) return ErrInvalidWireFormat();  // bad varint or field number 0
    auto wire_type = WireFormatLite::GetTagWireType(tag);
    int number = WireFormatLite::GetTagFieldNumber(tag);
    // SkipField consumes a group together with its end tag, so an end tag seen here has no
    // matching start.
    if (number == 0 || wire_type == WireFormatLite::WIRETYPE_END_GROUP) {
      return ErrInvalidWireFormat();
    }
    const FieldDescriptor* f = type ? type->FindFieldByNumber(number) : nullptr;
    bool delimited = wire_type == WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
    // Unknown fields, and known ones with another wire type than expected, are skipped with just
    // their framing checked. A null type makes all fields unknown.
    if (f == nullptr || !delimited ||
        (!ChecksUtf8(f) && f->type() != FieldDescriptor::TYPE_MESSAGE)) {
      if (!WireFormatLite::SkipField(in, tag)) return ErrInvalidWireFormat();
      continue;
    }
    uint32_t length = 0;
    // Compared as 64-bit, so a huge length cannot turn negative; passing also proves that the
    // casts to int below fit.
    if (!in->ReadVarint32(&length) || static_cast<int64_t>(length) > in->BytesUntilLimit()) {
      return ErrInvalidWireFormat();
    }
    if (ChecksUtf8(f)) {
      // The input is one flat buffer: look at the text where it lies.
      const void* text = nullptr;
      int available = 0;
      // An empty string as the last field leaves no bytes to point at, and the pointer call would
      // fail; length 0 therefore bypasses it.
      if (length > 0 && (!in->GetDirectBufferPointer(&text, &available) ||
                         static_cast<uint32_t>(available) < length)) {
        return ErrInvalidWireFormat();
      }
      if (!ValidUtf8(std::string_view(static_cast<const char*>(text), length))) {
        return ErrInvalidUtf8();
      }
      in->Skip(static_cast<int>(length));
      continue;
    }
    // Confines the nested walk to its own bytes: with length 5 and 20 bytes left, it sees 5, and
    // PopLimit brings back the other 15.
    CodedInputStream::Limit limit = in->PushLimit(static_cast<int>(length));
    if (common::Error err = Walk(in, f->message_type(), depth + 1)) return err;
    in->PopLimit(limit);
  }
  return {};
}

bool StringsValidAt(const google::protobuf::Message& m, int depth) {
  if (depth > kMaxDepth) return true;  // nothing deeper can be encoded anyway
  const google::protobuf::Reflection* r = m.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  // Lists just the fields that are set. Map fields appear as repeated entry messages, so string
  // keys and values are checked too.
  r->ListFields(m, &fields);
  std::string scratch;
  for (const FieldDescriptor* f : fields) {
    if (ChecksUtf8(f)) {
      if (f->is_repeated()) {
        for (int i = 0; i < r->FieldSize(m, f); ++i) {
          if (!ValidUtf8(r->GetRepeatedStringReference(m, f, i, &scratch))) return false;
        }
      } else if (!ValidUtf8(r->GetStringReference(m, f, &scratch))) {
        return false;
      }
    } else if (f->type() == FieldDescriptor::TYPE_MESSAGE) {
      if (f->is_repeated()) {
        for (int i = 0; i < r->FieldSize(m, f); ++i) {
          if (!StringsValidAt(r->GetRepeatedMessage(m, f, i), depth + 1)) return false;
        }
      } else if (!StringsValidAt(r->GetMessage(m, f), depth + 1)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

const common::Error& ErrInvalidWireFormat() {
  static const common::Error e = common::Error::New("proto: cannot parse invalid wire-format data");
  return e;
}

const common::Error& ErrInvalidUtf8() {
  static const common::Error e = common::Error::New("string field contains invalid UTF-8");
  return e;
}

// Accepts exactly well-formed UTF-8, including the empty string. The lead byte gives the length
// and narrows the second byte: ED A0 80 would be the surrogate U+D800 and fails because A0 is
// above 9F.
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are excluded because they could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
      return false;
    }
    // Catches a character cut off by the end of the text before its later bytes are read.
    if (n - i < len) return false;
    auto c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

common::Error CheckWire(const uint8_t* data, size_t size, const Descriptor* type) {
  if (size > static_cast<size_t>(INT32_MAX)) return ErrInvalidWireFormat();
  CodedInputStream in(data, static_cast<int>(size));
  // Walk loops on BytesUntilLimit, which is -1 when no limit is set; without this line it would
  // stop at once and accept any input.
  in.PushLimit(static_cast<int>(size));
  return Walk(&in, type, 0);
}

bool StringsValid(const google::protobuf::Message& m) { return StringsValidAt(m, 0); }

}  // namespace envelope
