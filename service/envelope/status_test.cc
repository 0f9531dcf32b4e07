/*
 * Checks how ToStatus turns a call's outcome, an error plus a flag for whether a response exists,
 * into the grpc::Status the peer receives. One table fixes the code and text expected for given
 * outcomes. A second fixes where long texts are cut, with length counted after percent-encoding
 * rather than in raw bytes. Encoded recomputes that size so a mixed text can be held against the
 * same bound.
 */
#include "service/envelope/status.h"

#include <gtest/gtest.h>

#include "common/context/context.h"

namespace envelope {
namespace {

using common::Error;
using grpc::StatusCode;

TEST(ToStatusTest, MapsEveryOutcome) {
  // Shared by three rows below. Wrapping it is expected to keep the inner code while the outer
  // text becomes the message.
  Error status = Error::Status(StatusCode::NOT_FOUND, "no such record");
  struct Case {
    const char* what;
    Error err;
    // Decides between OK and INTERNAL when there is no error; beside an error it changes nothing,
    // as the two plain NOT_FOUND rows show.
    bool has_response;
    StatusCode code;
    std::string message;
  } cases[] = {
      {"response", Error(), true, StatusCode::OK, ""},
      {"neither", Error(), false, StatusCode::INTERNAL,
       "grpc: error while marshaling: proto: Marshal called with nil"},
      {"status", status, false, StatusCode::NOT_FOUND, "no such record"},
      {"status with response", status, true, StatusCode::NOT_FOUND, "no such record"},
      {"wrapped status", Error::Wrap("lookup: no such record", status), false,
       StatusCode::NOT_FOUND, "lookup: no such record"},
      {"deadline", common::ErrDeadlineExceeded(), false, StatusCode::DEADLINE_EXCEEDED,
       "context deadline exceeded"},
      {"wrapped deadline",
       Error::Wrap("query: context deadline exceeded", common::ErrDeadlineExceeded()), false,
       StatusCode::DEADLINE_EXCEEDED, "query: context deadline exceeded"},
      {"cancel", Error::Wrap("x: context canceled", common::ErrCanceled()), false,
       StatusCode::CANCELLED, "x: context canceled"},
      {"look-alike text is not the deadline", Error::New("context deadline exceeded"), false,
       StatusCode::UNKNOWN, "context deadline exceeded"},
      {"platform record", Error::New("201 - 查询结果为空"), false, StatusCode::UNKNOWN,
       "201 - 查询结果为空"},
      {"status claiming OK", Error::Status(StatusCode::OK, "odd"), false, StatusCode::UNKNOWN,
       "odd"},
  };
  for (const Case& c : cases) {
    grpc::Status st = ToStatus(c.err, c.has_response);
    EXPECT_EQ(st.error_code(), c.code) << c.what;
    EXPECT_EQ(st.error_message(), c.message) << c.what;
  }
}

// Size as the message travels in the grpc-message trailer.
size_t Encoded(const std::string& s) {
  size_t n = 0;
  // The percent sign costs three because it is the escape character itself. A newline costs three
  // as well, so "#0 Frame()\n" is 11 bytes of text but 13 here.
  for (unsigned char c : s) n += (c >= 0x20 && c <= 0x7e && c != '%') ? 1 : 3;
  return n;
}

TEST(ToStatusTest, LongMessagesFitThePeersMetadataLimit) {
  std::string stack;
  for (int i = 0; i < 400; ++i) stack += "#" + std::to_string(i) + " Frame()\n";
  struct Case {
    std::string what, text;
    size_t kept;  // bytes of `text` kept
  } cases[] = {
      {"short", "panic: boom", 11},
      {"exactly at the bound", std::string(kMaxPeerMessageBytes, 'x'), kMaxPeerMessageBytes},
      {"one over", std::string(kMaxPeerMessageBytes + 1, 'x'), kMaxPeerMessageBytes},
      {"percent signs", std::string(2000, '%'), kMaxPeerMessageBytes / 3},
      // Three-byte characters, each nine bytes on the wire: cut between them.
      {"Chinese",
       [] {
         // Were the bound 100, 100 / 9 would give 11 whole characters and * 3 gives 33 bytes of
         // text, 99 encoded; the integer division drops the character that would not fit.
         std::string t;
         for (int i = 0; i < 1000; ++i) t += "查";
         return t;
       }(),
       kMaxPeerMessageBytes / 9 * 3},
  };
  for (const Case& c : cases) {
    grpc::Status st = ToStatus(Error::Status(grpc::StatusCode::INTERNAL, c.text), false);
    EXPECT_EQ(st.error_message(), c.text.substr(0, c.kept)) << c.what;
  }
  grpc::Status st =
      ToStatus(Error::Status(grpc::StatusCode::INTERNAL, "panic: boom\n\n" + stack), false);
  // An upper bound and not equality: the cut may stop a byte or two short when the next character
  // is a newline that needs three.
  EXPECT_LE(Encoded(st.error_message()), kMaxPeerMessageBytes);
  // rfind with position 0 is a prefix test. The cut must come off the end, so the panic text and
  // the first frames survive.
  EXPECT_EQ(st.error_message().rfind("panic: boom\n\n#0 Frame()\n", 0), 0u);
}

}  // namespace
}  // namespace envelope
