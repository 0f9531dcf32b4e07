// One rule of the access-control policy: the rule type and six values. Declared only: this service
// keeps no store for it.
#pragma once

#include <cstdint>
#include <string>

#include "model/builder.h"

namespace model {

struct CasbinRule {
  int64_t Id = 0;     // `id`
  std::string PType;  // `p_type`
  std::string V0;     // `v0`
  std::string V1;     // `v1`
  std::string V2;     // `v2`
  std::string V3;     // `v3`
  std::string V4;     // `v4`
  std::string V5;     // `v5`
};

// The column each field of CasbinRule declares, in field order.
inline constexpr builder::FieldTag kCasbinRuleFields[] = {
    {"Id", "id"}, {"PType", "p_type"}, {"V0", "v0"}, {"V1", "v1"},
    {"V2", "v2"}, {"V3", "v3"},        {"V4", "v4"}, {"V5", "v5"}};

}  // namespace model
