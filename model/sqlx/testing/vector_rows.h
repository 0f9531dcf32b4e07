// Rows held in memory, for tests of the row mapping and the stores.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/sqlx/types.h"

namespace sqlx::testing {

using Row = std::vector<std::optional<std::string>>;

class VectorRows : public Rows {
 public:
  VectorRows(std::vector<std::string> columns, std::vector<Row> rows)
      : columns_(std::move(columns)), rows_(std::move(rows)) {}

  const std::vector<std::string>& Columns() const override { return columns_; }
  bool Next() override {
    ++read_;
    // read_ is one-based: 0 before the first row, and past the size once the rows have run out.
    return read_ <= rows_.size();
  }
  std::optional<std::string_view> Value(size_t i) const override {
    // Needs a preceding Next() that returned true, since read_ - 1 wraps around at 0; neither
    // index is checked.
    const auto& v = rows_[read_ - 1][i];
    if (!v) return std::nullopt;
    return std::string_view(*v);
  }
  common::Error Err() const override { return {}; }

  // The Next() that finds no row is counted too, so two rows read to the end leave read_ at 3 and
  // this returns 2.
  size_t rows_read() const { return read_ > rows_.size() ? rows_.size() : read_; }

 private:
  std::vector<std::string> columns_;
  std::vector<Row> rows_;
  size_t read_ = 0;
};

}  // namespace sqlx::testing
