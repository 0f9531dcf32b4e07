/*
 * Copies the string members of decoded JSON rows into protobuf messages, row i into entry i. A
 * table pairs each member name with the setter of its field, and each row is looked up against
 * that table. Mismatches do not stop the work: they gather in one collector shared by all rows and
 * come back as a single error, by which time the matching members have been stored.
 */
#include "cmd/action/rpc/internal/logic/rowdecoder.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace logic {

namespace {

struct Field {
  std::string_view name;
  // Called on a message, it yields the string to write into, so one loop can fill every field of
  // the table.
  std::string* (action::ActionModel::*mutable_value)();
};

constexpr Field kFields[] = {
    {"Id", &action::ActionModel::mutable_id},
    {"SubjectId", &action::ActionModel::mutable_subjectid},
    {"SubjectName", &action::ActionModel::mutable_subjectname},
    {"SubjectDescription", &action::ActionModel::mutable_subjectdescription},
    {"SubjectType", &action::ActionModel::mutable_subjecttype},
    {"Ip", &action::ActionModel::mutable_ip},
    {"SubjectAction", &action::ActionModel::mutable_subjectaction},
    {"ObjectId", &action::ActionModel::mutable_objectid},
    {"ObjectName", &action::ActionModel::mutable_objectname},
    {"ObjectDescription", &action::ActionModel::mutable_objectdescription},
    {"RequestUrl", &action::ActionModel::mutable_requesturl},
    {"ExecuteDate", &action::ActionModel::mutable_executedate},
    {"Data", &action::ActionModel::mutable_data},
};

// Folds only the letters A to Z, independent of the locale. Texts of different length are never
// equal.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The member for `name`: exact name first, then the first (in name order)
// whose name differs only in letter case. nullptr when there is none.
const JsonValue* FindMember(const JsonObject& row, std::string_view name) {
  // An exact match wins even when it is null: {"Id":null,"id":"7"} leaves the id unset.
  if (auto it = row.find(name); it != row.end()) return &it->second;
  for (const auto& [key, value] : row) {
    if (EqualIgnoringCase(key, name)) return &value;
  }
  return nullptr;
}

// The number of errors and the first kMaxDecodeErrorsShown of them in byte order.
class Errors {
 public:
  void Add(std::string text) {
    ++count_;
    // Once the set is full, a text that sorts at or after the largest is only counted, and a
    // smaller one pushes the largest out. Byte order puts row [10] before row [2].
    if (shown_.size() == kMaxDecodeErrorsShown) {
      if (text >= *shown_.rbegin()) return;
      shown_.erase(std::prev(shown_.end()));
    }
    shown_.insert(std::move(text));
  }
  common::Error AsError() const {
    if (count_ == 0) return {};
    std::string text = std::to_string(count_) + " error(s) decoding:\n";
    for (const std::string& e : shown_) text.append("\n* ").append(e);
    // With 5 errors and 3 kept, the text ends in "... and 2 more".
    if (count_ > shown_.size()) {
      text.append("\n... and ").append(std::to_string(count_ - shown_.size())).append(" more");
    }
    return common::Error::New(std::move(text));
  }

 private:
  std::size_t count_ = 0;
  std::multiset<std::string> shown_;
};

void DecodeRow(const JsonValue& row, std::size_t index, action::ActionModel* out, Errors* errors) {
  // A null row is no error and leaves its entry untouched.
  if (row.is_null()) return;
  const std::string path = "[" + std::to_string(index) + "]";
  const JsonObject* members = row.object();
  if (members == nullptr) {
    errors->Add("'" + path + "' expected a map, got '" + std::string(KindName(row.kind())) + "'");
    return;
  }
  for (const Field& f : kFields) {
    const JsonValue* v = FindMember(*members, f.name);
    // Missing and null members keep the value the message already has. Numbers and booleans are
    // not converted but recorded as errors.
    if (v == nullptr || v->is_null()) continue;
    if (const std::string* s = v->string()) {
      *(out->*f.mutable_value)() = *s;
    } else {
      errors->Add("'" + path + "." + std::string(f.name) +
                  "' expected type 'string', got unconvertible type '" +
                  std::string(KindName(v->kind())) + "'");
    }
  }
}

}  // namespace

common::Error DecodeRows(const JsonArray& rows,
                         google::protobuf::RepeatedPtrField<action::ActionModel>* entries) {
  Errors errors;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Mutable does not add elements, so the caller must have filled entries with at least
    // rows.size() messages.
    DecodeRow(rows[i], i, entries->Mutable(static_cast<int>(i)), &errors);
  }
  return errors.AsError();
}

}  // namespace logic
