/*
 * Computes the column lists of the model's tables once at program start, from the field tables of
 * the generated headers, and ties the model's not-found error to the SQL layer's. The lists are
 * globals with run-time initialization, so initializers in other source files cannot count on them
 * being ready.
 */
#include "model/vars.h"

#include "model/accountmodel_gen.h"
#include "model/actionmodel_gen.h"
#include "model/applicationmodel_gen.h"
#include "model/applicationroutemodel_gen.h"
#include "model/casbinrulemodel_gen.h"
#include "model/permissionsmodel_gen.h"
#include "model/resourcesmodel_gen.h"
#include "model/roleapplicationrelationshipmodel_gen.h"
#include "model/rolesmodel_gen.h"
#include "model/sqlx/errors.h"
#include "model/usersmodel_gen.h"

namespace model {

// Returns the SQL layer's own object, so an error from a read without a row matches it with no
// translation.
const common::Error& ErrNotFound() { return sqlx::ErrNoRows(); }

using builder::kAutoTimestamps;
using builder::kIdAndAutoTimestamps;
using builder::kIdAndAutoTimestampsNoTime;
using builder::MakeColumnLists;

namespace {
// The backticks are part of the names, which have to be spelled as in field_names for Remove to
// find them. Beside `app_name` there are three creation and three update spellings.
constexpr std::string_view kAppNameAndAutoTimestamps[] = {
    "`app_name`",  "`create_at`",   "`create_time`", "`created_at`",
    "`update_at`", "`update_time`", "`updated_at`"};
}  // namespace

// Defined in this order, so computed in this order at start.
const builder::ColumnLists kAccountColumns =
    MakeColumnLists(kAccountFields, kIdAndAutoTimestampsNoTime, kIdAndAutoTimestampsNoTime);
// Here and for the two application tables the two exclusion arguments differ, so their order
// matters; the other seven tables pass the same list twice.
const builder::ColumnLists kActionColumns =
    MakeColumnLists(kActionFields, kAutoTimestamps, kIdAndAutoTimestamps);
const builder::ColumnLists kApplicationColumns =
    MakeColumnLists(kApplicationFields, kAutoTimestamps, kIdAndAutoTimestamps);
// Reads kApplicationColumns and so must stay below it; moved above, it would use an object not yet
// constructed.
const std::string kApplicationUpdateByAppNameList = builder::JoinPlaceholders(
    builder::Remove(kApplicationColumns.field_names, kAppNameAndAutoTimestamps));
const builder::ColumnLists kApplicationRouteColumns =
    MakeColumnLists(kApplicationRouteFields, kAutoTimestamps, kIdAndAutoTimestamps);
const builder::ColumnLists kCasbinRuleColumns =
    MakeColumnLists(kCasbinRuleFields, kIdAndAutoTimestamps, kIdAndAutoTimestamps);
const builder::ColumnLists kPermissionsColumns =
    MakeColumnLists(kPermissionsFields, kIdAndAutoTimestampsNoTime, kIdAndAutoTimestampsNoTime);
const builder::ColumnLists kResourcesColumns =
    MakeColumnLists(kResourcesFields, kIdAndAutoTimestampsNoTime, kIdAndAutoTimestampsNoTime);
const builder::ColumnLists kRoleApplicationRelationshipColumns =
    MakeColumnLists(kRoleApplicationRelationshipFields, kIdAndAutoTimestamps, kIdAndAutoTimestamps);
const builder::ColumnLists kRolesColumns =
    MakeColumnLists(kRolesFields, kIdAndAutoTimestampsNoTime, kIdAndAutoTimestampsNoTime);
const builder::ColumnLists kUsersColumns =
    MakeColumnLists(kUsersFields, kIdAndAutoTimestamps, kIdAndAutoTimestamps);

}  // namespace model
