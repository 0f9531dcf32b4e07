/*
 * Feeds hand-written wire bytes to Decode, messages to Encode, and plain values to ValidUtf8 and
 * CheckReceivedSize. Byte strings begin with a tag, which is the field number times 8 plus the
 * wire type, so 0x0a is field 1, length-delimited. The two Decode tests share Buffer, which wraps
 * the bytes as the single-slice gRPC buffer that Decode reads.
 */
#include "service/envelope/wire_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/err/testing/error_matchers.h"
#include "grpc/health/v1/health.pb.h"
#include "grpc/reflection/v1/reflection.pb.h"
#include "service/envelope/codec.h"

namespace envelope {
namespace {

using common::testing::HasStatus;
using common::testing::IsOk;
using grpc::health::v1::HealthCheckRequest;
using grpc::reflection::v1::ListServiceResponse;
using grpc::reflection::v1::ServerReflectionRequest;

grpc::ByteBuffer Buffer(const std::string& bytes) {
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

TEST(DecodeTest, AcceptsSoundInput) {
  HealthCheckRequest m;
  ASSERT_FALSE(Decode(Buffer(""), &m));  // empty payload: all defaults
  EXPECT_EQ(m.service(), "");

  // The literal is split because a, b and c are hex digits and would otherwise be read as part of
  // the \x03 escape.
  ASSERT_FALSE(Decode(Buffer(std::string("\x0a\x03"
                                         "abc",
                                         5)),
                      &m));
  EXPECT_EQ(m.service(), "abc");

  // Unknown fields (a varint and a length-delimited one that is not UTF-8)
  // are kept and written back.
  std::string with_unknown = std::string("\x0a\x01x\x98\x06\x01\x4a\x01\xff", 9);
  // 0x98 0x06 is the tag 792, field 99 as a varint; 0x4a is field 9, length-delimited, holding the
  // single byte 0xff.
  ServerReflectionRequest r;
  ASSERT_FALSE(Decode(Buffer(with_unknown), &r));
  EXPECT_EQ(r.host(), "x");
  EXPECT_EQ(r.SerializeAsString().size(), with_unknown.size());

  // A known field sent with another wire type is an unknown field.
  EXPECT_FALSE(Decode(Buffer(std::string("\x28\x01", 2)), &r));
}

TEST(DecodeTest, DescribesWhatIsWrong) {
  struct Case {
    const char* what;
    // Built with explicit lengths, since the field number 0 case holds a zero byte that would end
    // a C string. 0x0f is field 1 with wire type 7, 0x4b opens a group of field 9 that never ends,
    // and 0x2a 0x05 announces 5 bytes where 3 follow.
    std::string bytes;
    const common::Error& want;
  } cases[] = {
      {"truncated text",
       std::string("\x0a\x05"
                   "ab",
                   4),
       ErrInvalidWireFormat()},
      {"endless varint", std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 11),
       ErrInvalidWireFormat()},
      {"wire type 7", std::string("\x0f", 1), ErrInvalidWireFormat()},
      {"field number 0", std::string("\x02\x00", 2), ErrInvalidWireFormat()},
      {"stray end group", std::string("\x0c", 1), ErrInvalidWireFormat()},
      {"open group", std::string("\x4b\x08\x01", 3), ErrInvalidWireFormat()},
      {"nested length past the end",
       std::string("\x2a\x05\x0a\x01"
                   "a",
                   5),
       ErrInvalidWireFormat()},
      {"text not UTF-8", std::string("\x0a\x02\xc3\x28", 4), ErrInvalidUtf8()},
      {"nested text not UTF-8", std::string("\x2a\x03\x0a\x01\xff", 5), ErrInvalidUtf8()},
      {"oneof text not UTF-8", std::string("\x1a\x03\xed\xa0\x80", 5), ErrInvalidUtf8()},
  };
  for (const Case& c : cases) {
    ServerReflectionRequest m;
    common::Error err = Decode(Buffer(c.bytes), &m);
    EXPECT_TRUE(err.Is(c.want)) << c.what << ": " << err.text();
  }
  EXPECT_EQ(ErrInvalidWireFormat().text(), "proto: cannot parse invalid wire-format data");
  EXPECT_EQ(ErrInvalidUtf8().text(), "string field contains invalid UTF-8");
}

// Decoded by their bits alone, 0xc0 0xaf and 0xe0 0x80 0xaf both give U+002F, which fits in one
// byte; 0xed 0xa0 0x80 gives U+D800, and 0xf4 0x90 0x80 0x80 gives U+110000.
TEST(Utf8Test, IsStrict) {
  EXPECT_TRUE(ValidUtf8(""));
  EXPECT_TRUE(ValidUtf8("plain"));
  EXPECT_TRUE(ValidUtf8("查询结果为空"));
  EXPECT_TRUE(ValidUtf8("\xf0\x9f\x98\x80"));   // U+1F600
  EXPECT_TRUE(ValidUtf8("\xf4\x8f\xbf\xbf"));   // U+10FFFF
  EXPECT_FALSE(ValidUtf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(ValidUtf8("\xe0\x80\xaf"));      // overlong
  EXPECT_FALSE(ValidUtf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(ValidUtf8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(ValidUtf8("\xe4\xb8"));          // cut short
  EXPECT_FALSE(ValidUtf8("\x80"));              // stray continuation
}

TEST(EncodeTest, RefusesTextThatIsNotUtf8) {
  ListServiceResponse m;
  m.add_service()->set_name("ok");
  grpc::ByteBuffer out;
  EXPECT_THAT(Encode(m, &out), IsOk());
  // Equal lengths mean the buffer holds the bare message, with no frame header added.
  EXPECT_EQ(out.Length(), m.ByteSizeLong());

  m.add_service()->set_name("\xff");
  common::Error err = Encode(m, &out);
  EXPECT_TRUE(err.is_status());
  EXPECT_THAT(err, HasStatus(grpc::StatusCode::INTERNAL,
                             "grpc: error while marshaling: string field contains invalid UTF-8"));
}

// 4194304 is 4 x 1024 x 1024: exactly that many bytes pass, and one more is refused with both
// numbers in the text.
TEST(SizeTest, LimitIsInclusive) {
  EXPECT_THAT(CheckReceivedSize(4194304), IsOk());
  EXPECT_THAT(CheckReceivedSize(4194305),
              HasStatus(grpc::StatusCode::RESOURCE_EXHAUSTED,
                        "grpc: received message larger than max (4194305 vs. 4194304)"));
}

}  // namespace
}  // namespace envelope
