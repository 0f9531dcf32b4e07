// The fields of one record in the order they are written: logger fields,
// extra fields, caller, trace, span, truncated. Small lists stay on the
// stack. Used by one thread, for one record.
#pragma once

#include <cstddef>
#include <vector>

#include "service/logging/encoder.h"

namespace logging {

class FieldList {
 public:
  void Add(const FieldView& f) {
    if (n_ < kInline) {
      inline_[n_++] = f;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_, inline_ + n_);
    heap_.push_back(f);
    ++n_;
  }
  const FieldView* data() const { return heap_.empty() ? inline_ : heap_.data(); }
  size_t size() const { return n_; }

 private:
  static constexpr size_t kInline = 12;
  FieldView inline_[kInline];
  std::vector<FieldView> heap_;
  size_t n_ = 0;
};

}  // namespace logging
