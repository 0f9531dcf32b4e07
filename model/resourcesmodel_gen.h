// A resource. Declared only: this service keeps no store for it.
#pragma once

#include <cstdint>
#include <string>

#include "model/builder.h"
#include "model/kinds.h"

namespace model {

// Field order matters twice: kResourcesFields lists the columns in the same order, and positional
// initialization follows it, so a field added or moved here must be added or moved there too. No
// field is a NullString, so the record cannot tell a NULL column from an empty or zero one.
struct Resources {
  // Left out of a column list when kIdAndAutoTimestamps or kIdAndAutoTimestampsNoTime is the drop
  // list, but kept under kAutoTimestamps.
  int64_t Id = 0;           // `id`
  std::string Tuid;         // `tuid`
  std::string Name;         // `name`
  std::string DisplayName;  // `display_name`
  std::string OuterId;      // `outer_id`
  // Both flags start as false, so a default-built record is neither enabled nor deleted.
  bool IsEnabled = false;   // `is_enabled`
  bool IsDeleted = false;   // `is_deleted`
  std::string Type;         // `type`
  int64_t TypeCode = 0;     // `type_code`
  std::string Value;        // `value`
  std::string Description;  // `description`
  std::string AppId;        // `app_id`
  std::string CreateBy;     // `create_by`
  // Default-built, this is the clock's epoch, not a missing value. Its column is in
  // kAutoTimestamps and kIdAndAutoTimestamps, but kIdAndAutoTimestampsNoTime keeps it.
  Time CreateTime;          // `create_time`
  std::string UpdateBy;     // `update_by`
  Time UpdateTime;          // `update_time`
};

// The column each field of Resources declares, in field order.
inline constexpr builder::FieldTag kResourcesFields[] = {{"Id", "id"},
                                                         {"Tuid", "tuid"},
                                                         {"Name", "name"},
                                                         {"DisplayName", "display_name"},
                                                         {"OuterId", "outer_id"},
                                                         {"IsEnabled", "is_enabled"},
                                                         {"IsDeleted", "is_deleted"},
                                                         {"Type", "type"},
                                                         {"TypeCode", "type_code"},
                                                         {"Value", "value"},
                                                         {"Description", "description"},
                                                         {"AppId", "app_id"},
                                                         {"CreateBy", "create_by"},
                                                         {"CreateTime", "create_time"},
                                                         {"UpdateBy", "update_by"},
                                                         {"UpdateTime", "update_time"}};

}  // namespace model
