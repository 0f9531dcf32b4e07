// Values shared by the records: the not-found error and the column lists of
// every record, computed once at process start (Account, Action, Application,
// ApplicationRoute, CasbinRule, Permissions, Resources,
// RoleApplicationRelationship, Roles, Users) and read-only afterwards.
#pragma once

#include <string>

#include "common/err/error.h"
#include "model/builder.h"

namespace model {

// "sql: no rows in result set": the very value the SQL layer returns.
const common::Error& ErrNotFound();

extern const builder::ColumnLists kAccountColumns;
extern const builder::ColumnLists kActionColumns;
extern const builder::ColumnLists kApplicationColumns;
// The update set list of Application without `app_name`, keeping `id`.
extern const std::string kApplicationUpdateByAppNameList;
extern const builder::ColumnLists kApplicationRouteColumns;
extern const builder::ColumnLists kCasbinRuleColumns;
extern const builder::ColumnLists kPermissionsColumns;
extern const builder::ColumnLists kResourcesColumns;
extern const builder::ColumnLists kRoleApplicationRelationshipColumns;
extern const builder::ColumnLists kRolesColumns;
extern const builder::ColumnLists kUsersColumns;

}  // namespace model
