// An application (three columns are lowerCamelCase). Declared only: this service keeps no store for
// it.
#pragma once

#include <string>

#include "model/builder.h"
#include "model/kinds.h"

namespace model {

struct Application {
  std::string Id;           // `id`
  std::string AppName;      // `app_name`
  std::string DisplayName;  // `display_name`
  std::string SecretKey;    // `secretKey`
  std::string Salt;         // `salt`
  std::string Description;  // `description`
  std::string HomePage;     // `homePage`
  std::string RedirectUrl;  // `redirectUrl`
  std::string Icon;         // `icon`
  bool Enable = false;      // `enable`
  Time CreateDate;          // `create_date`
  std::string Protocol;     // `protocol`
  std::string CreateUser;   // `create_user`
  std::string UpdateUser;   // `update_user`
  Time UpdateDate;          // `update_date`
  bool IsDeleted = false;   // `is_deleted`
};

// The column each field of Application declares, in field order.
inline constexpr builder::FieldTag kApplicationFields[] = {{"Id", "id"},
                                                           {"AppName", "app_name"},
                                                           {"DisplayName", "display_name"},
                                                           {"SecretKey", "secretKey"},
                                                           {"Salt", "salt"},
                                                           {"Description", "description"},
                                                           {"HomePage", "homePage"},
                                                           {"RedirectUrl", "redirectUrl"},
                                                           {"Icon", "icon"},
                                                           {"Enable", "enable"},
                                                           {"CreateDate", "create_date"},
                                                           {"Protocol", "protocol"},
                                                           {"CreateUser", "create_user"},
                                                           {"UpdateUser", "update_user"},
                                                           {"UpdateDate", "update_date"},
                                                           {"IsDeleted", "is_deleted"}};

}  // namespace model
