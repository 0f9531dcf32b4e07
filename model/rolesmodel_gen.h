// A role. Declared only: this service keeps no store for it.
#pragma once

#include <cstdint>
#include <string>

#include "model/builder.h"
#include "model/kinds.h"

namespace model {

struct Roles {
  int64_t Id = 0;           // `id`
  std::string Tuid;         // `tuid`
  std::string Name;         // `name`
  std::string DisplayName;  // `display_name`
  bool IsEnabled = false;   // `is_enabled`
  bool IsDeleted = false;   // `is_deleted`
  std::string Description;  // `description`
  std::string CreateBy;     // `create_by`
  Time CreateTime;          // `create_time`
  std::string UpdateBy;     // `update_by`
  Time UpdateTime;          // `update_time`
};

// The column each field of Roles declares, in field order.
inline constexpr builder::FieldTag kRolesFields[] = {{"Id", "id"},
                                                     {"Tuid", "tuid"},
                                                     {"Name", "name"},
                                                     {"DisplayName", "display_name"},
                                                     {"IsEnabled", "is_enabled"},
                                                     {"IsDeleted", "is_deleted"},
                                                     {"Description", "description"},
                                                     {"CreateBy", "create_by"},
                                                     {"CreateTime", "create_time"},
                                                     {"UpdateBy", "update_by"},
                                                     {"UpdateTime", "update_time"}};

}  // namespace model
