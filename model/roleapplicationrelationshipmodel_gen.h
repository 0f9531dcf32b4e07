// The relation between a role and an application. Declared only: this service keeps no store for
// it.
#pragma once

#include <cstdint>
#include <string>

#include "model/builder.h"

namespace model {

struct RoleApplicationRelationship {
  int64_t Id = 0;      // `id`
  std::string RoleId;  // `role_id`
  std::string AppId;   // `app_id`
};

// The column each field of RoleApplicationRelationship declares, in field order.
inline constexpr builder::FieldTag kRoleApplicationRelationshipFields[] = {
    {"Id", "id"}, {"RoleId", "role_id"}, {"AppId", "app_id"}};

}  // namespace model
