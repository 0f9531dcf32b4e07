// Values that travel through the SQL layer: nullable text, statement
// arguments, the result of a statement without rows, and result rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/err/error.h"

namespace sqlx {

// Text with a presence flag; absent (Valid == false) is SQL NULL and carries "".
struct NullString {
  std::string String;
  bool Valid = false;
  friend bool operator==(const NullString&, const NullString&) = default;
};

// One bound statement argument. It refers to the caller's value, which must
// outlive the statement.
class Arg {
 public:
  Arg(const std::string& text) : text_(text), nullable_(false), valid_(true) {}    // NOLINT
  Arg(const NullString& v) : text_(v.String), nullable_(true), valid_(v.Valid) {}  // NOLINT

  std::string_view text() const { return text_; }
  bool nullable() const { return nullable_; }
  bool is_null() const { return !valid_; }

 private:
  std::string_view text_;
  bool nullable_;
  bool valid_;
};

// What a statement without rows reports.
struct ExecResult {
  int64_t LastInsertId = 0;
  int64_t RowsAffected = 0;
};

// The rows of one result, read forward.
class Rows {
 public:
  virtual ~Rows() = default;
  // Column names of the result, in result order.
  virtual const std::vector<std::string>& Columns() const = 0;
  // Moves to the next row; false after the last one or on a failure (see Err).
  virtual bool Next() = 0;
  // Column `i` of the current row as text; nullopt for SQL NULL. Valid until Next().
  virtual std::optional<std::string_view> Value(size_t i) const = 0;
  // The failure that ended Next(), if any.
  virtual common::Error Err() const = 0;
};

}  // namespace sqlx
