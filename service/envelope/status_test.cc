#include "service/envelope/status.h"

#include <gtest/gtest.h>

#include "common/context/context.h"

namespace envelope {
namespace {

using common::Error;
using grpc::StatusCode;

TEST(ToStatusTest, MapsEveryOutcome) {
  Error status = Error::Status(StatusCode::NOT_FOUND, "no such record");
  struct Case {
    const char* what;
    Error err;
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

}  // namespace
}  // namespace envelope
