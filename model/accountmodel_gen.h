// A platform account. Declared only: this service keeps no store for it.
#pragma once

#include <cstdint>
#include <string>

#include "model/builder.h"
#include "model/kinds.h"

namespace model {

// Plain data with no methods of its own. The table below pairs each member with its column by
// spelling and position: 28 members here, 28 entries there, in the same order. Adding, renaming or
// moving a member therefore needs the same edit in that table and in the column name noted beside
// the member. Texts are plain strings, so a missing value and an empty one look the same in this
// struct.
struct Account {
  // Zero until set. Without the initializer, a default-initialized Account would hold an
  // indeterminate number here.
  int64_t Id = 0;             // `id`
  std::string TolvaUniqueId;  // `tolva_unique_id`
  std::string Uid;            // `uid`
  std::string DisplayName;    // `display_name`
  std::string Gid;            // `gid`
  // Text, like GidNumber, so leading zeros survive and empty differs from "0". Convert before
  // ordering by value: as text, "10" sorts before "9".
  std::string UidNumber;      // `uid_number`
  std::string GidNumber;      // `gid_number`
  // False by default, so an account nobody filled in counts as not enabled.
  bool IsEnabled = false;     // `is_enabled`
  std::string Mobile;         // `mobile`
  std::string Email;          // `email`
  std::string Description;    // `description`
  std::string Password;       // `password`
  std::string HomeDir;        // `home_dir`
  std::string Shell;          // `shell`
  std::string Salt;           // `salt`
  // Text rather than Time, so the type imposes no date format.
  std::string Birthday;       // `birthday`
  std::string BranchId;       // `branch_id`
  int64_t DsType = 0;         // `ds_type`
  std::string DsName;         // `ds_name`
  // One text, not a list; the struct itself defines no separator.
  std::string Groups;         // `groups`
  int64_t Gender = 0;         // `gender`
  std::string IdCard;         // `id_card`
  // An integer, not a bool like IsEnabled, so it can hold values other than 0 and 1.
  int64_t Employed = 0;       // `employed`
  Time CreateTime;            // `create_time`
  Time UpdateTime;            // `update_time`
  std::string CreateBy;       // `create_by`
  std::string UpdateBy;       // `update_by`
  // The flag travels with the record, so readers have to test it themselves.
  bool IsDeleted = false;     // `is_deleted`
};

// The column each field of Account declares, in field order.
inline constexpr builder::FieldTag kAccountFields[] = {{"Id", "id"},
                                                       {"TolvaUniqueId", "tolva_unique_id"},
                                                       {"Uid", "uid"},
                                                       {"DisplayName", "display_name"},
                                                       {"Gid", "gid"},
                                                       {"UidNumber", "uid_number"},
                                                       {"GidNumber", "gid_number"},
                                                       {"IsEnabled", "is_enabled"},
                                                       {"Mobile", "mobile"},
                                                       {"Email", "email"},
                                                       {"Description", "description"},
                                                       {"Password", "password"},
                                                       {"HomeDir", "home_dir"},
                                                       {"Shell", "shell"},
                                                       {"Salt", "salt"},
                                                       {"Birthday", "birthday"},
                                                       {"BranchId", "branch_id"},
                                                       {"DsType", "ds_type"},
                                                       {"DsName", "ds_name"},
                                                       {"Groups", "groups"},
                                                       {"Gender", "gender"},
                                                       {"IdCard", "id_card"},
                                                       {"Employed", "employed"},
                                                       {"CreateTime", "create_time"},
                                                       {"UpdateTime", "update_time"},
                                                       {"CreateBy", "create_by"},
                                                       {"UpdateBy", "update_by"},
                                                       {"IsDeleted", "is_deleted"}};

}  // namespace model
