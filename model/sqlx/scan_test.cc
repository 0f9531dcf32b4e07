/*
 * Checks how rows held in memory are mapped onto a struct through kCols, which pairs a column name
 * with a member pointer. ScanAll fills a vector and ScanOne a single record, and both report
 * failure through the returned error, so ASSERT_FALSE on a call means success. A VectorRows moves
 * forward and has no rewind, so a test that needs unread rows builds another.
 */
#include "model/sqlx/scan.h"

#include <gtest/gtest.h>

#include "model/sqlx/testing/vector_rows.h"

namespace sqlx {
namespace {

using testing::VectorRows;

struct Rec {
  std::string A;
  NullString B;
};

const std::vector<Column<Rec>> kCols = {{"a", &Rec::A}, {"b", &Rec::B}};

TEST(ScanTest, MapsByNameIgnoringExtraColumns) {
  // The result order is extra, b, a, while kCols lists a, b; mapping by position would put "x"
  // into A.
  VectorRows rows({"extra", "b", "a"}, {{"x", "vb", "va"}, {std::nullopt, std::nullopt, ""}});
  std::vector<Rec> out;
  ASSERT_FALSE(ScanAll<Rec>(rows, kCols, &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].A, "va");
  EXPECT_EQ(out[0].B, (NullString{"vb", true}));
  EXPECT_EQ(out[1].A, "");
  EXPECT_EQ(out[1].B, NullString{});
}

TEST(ScanTest, MissingColumnKeepsTheEmptyValue) {
  VectorRows rows({"a", "other"}, {{"va", "x"}});
  Rec r;
  ASSERT_FALSE(ScanOne<Rec>(rows, kCols, &r));
  EXPECT_EQ(r.A, "va");
  EXPECT_EQ(r.B, NullString{});
}

TEST(ScanTest, NullInTextFieldFailsTheWholeRead) {
  // The NULL is in the second row, after a good one, so the empty vector below shows that rows
  // mapped before the failure are not handed out.
  VectorRows rows({"b", "a"}, {{"1", "ok"}, {"2", std::nullopt}, {"3", "later"}});
  std::vector<Rec> out;
  common::Error err = ScanAll<Rec>(rows, kCols, &out);
  EXPECT_EQ(
      err.text(),
      "sql: Scan error on column index 1, name \"a\": converting NULL to string is unsupported");
  EXPECT_TRUE(out.empty());
}

TEST(ScanTest, FewerColumnsThanFieldsReadsNoRow) {
  VectorRows rows({"a"}, {{"va"}});
  std::vector<Rec> out;
  EXPECT_EQ(ScanAll<Rec>(rows, kCols, &out), ErrNotMatchDestination());
  // One column cannot fill two fields, and zero here shows the check comes before the first
  // Next().
  EXPECT_EQ(rows.rows_read(), 0u);
  Rec r;
  EXPECT_EQ(ScanOne<Rec>(rows, kCols, &r), ErrNotMatchDestination());
}

TEST(ScanTest, NoRow) {
  VectorRows rows({"a", "b"}, {});
  Rec r;
  EXPECT_EQ(ScanOne<Rec>(rows, kCols, &r), ErrNoRows());
  std::vector<Rec> out;
  VectorRows none({"a", "b"}, {});
  EXPECT_FALSE(ScanAll<Rec>(none, kCols, &out));
  EXPECT_TRUE(out.empty());
}

TEST(ScanTest, FirstRowOnly) {
  VectorRows rows({"a", "b"}, {{"1", "x"}, {"2", "y"}});
  Rec r;
  ASSERT_FALSE(ScanOne<Rec>(rows, kCols, &r));
  EXPECT_EQ(r.A, "1");
}

}  // namespace
}  // namespace sqlx
