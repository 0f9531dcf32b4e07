#include "common/err/error.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(ErrorTest, StatusAndWrapping) {
  Error none;
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.text(), "");

  Error status = Error::Status(grpc::StatusCode::NOT_FOUND, "gone");
  Error wrapped = Error::Wrap("outer: gone", status);
  EXPECT_TRUE(status.is_status());
  EXPECT_FALSE(wrapped.is_status());
  EXPECT_EQ(wrapped.status_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(wrapped.text(), "outer: gone");
  EXPECT_TRUE(wrapped.Is(status));
  EXPECT_FALSE(status.Is(wrapped));
  EXPECT_FALSE(Error::New("gone").Is(Error::New("gone")));  // identity, not text

  Error detailed = Error::Wrap("x", Error::WithDetail("Error 1062: dup", 1062));
  EXPECT_EQ(detailed.detail(), 1062);
  EXPECT_FALSE(Error::New("plain").detail().has_value());
}

}  // namespace
}  // namespace common
