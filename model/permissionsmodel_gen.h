// A permission (UpdateTime comes before CreateTime). Declared only: this service keeps no store for
// it.
#pragma once

#include <cstdint>
#include <string>

#include "model/builder.h"
#include "model/kinds.h"

namespace model {

struct Permissions {
  int64_t Id = 0;           // `id`
  std::string Tuid;         // `tuid`
  std::string Name;         // `name`
  std::string DisplayName;  // `display_name`
  bool IsEnabled = false;   // `is_enabled`
  bool IsDeleted = false;   // `is_deleted`
  std::string Description;  // `description`
  std::string AppId;        // `app_id`
  NullString Action;        // `action`
  std::string CreateBy;     // `create_by`
  std::string UpdateBy;     // `update_by`
  Time UpdateTime;          // `update_time`
  Time CreateTime;          // `create_time`
};

// The column each field of Permissions declares, in field order.
inline constexpr builder::FieldTag kPermissionsFields[] = {{"Id", "id"},
                                                           {"Tuid", "tuid"},
                                                           {"Name", "name"},
                                                           {"DisplayName", "display_name"},
                                                           {"IsEnabled", "is_enabled"},
                                                           {"IsDeleted", "is_deleted"},
                                                           {"Description", "description"},
                                                           {"AppId", "app_id"},
                                                           {"Action", "action"},
                                                           {"CreateBy", "create_by"},
                                                           {"UpdateBy", "update_by"},
                                                           {"UpdateTime", "update_time"},
                                                           {"CreateTime", "create_time"}};

}  // namespace model
