// A platform user. Declared only: this service keeps no store for it.
#pragma once

#include <cstdint>
#include <string>

#include "model/builder.h"
#include "model/kinds.h"

namespace model {

struct Users {
  int64_t Id = 0;             // `id`
  std::string TolvaUniqueId;  // `tolva_unique_id`
  std::string Uid;            // `uid`
  std::string DisplayName;    // `display_name`
  NullString Gid;             // `gid`
  NullString UidNumber;       // `uid_number`
  NullString GidNumber;       // `gid_number`
  bool IsEnabled = false;     // `is_enabled`
  NullString Mobile;          // `mobile`
  NullString Email;           // `email`
  NullString Description;     // `description`
  NullString Password;        // `password`
  NullString HomeDir;         // `home_dir`
  std::string Shell;          // `shell`
  NullString Salt;            // `salt`
  Time RegistryDate;          // `registry_date`
};

// The column each field of Users declares, in field order.
inline constexpr builder::FieldTag kUsersFields[] = {{"Id", "id"},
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
                                                     {"RegistryDate", "registry_date"}};

}  // namespace model
