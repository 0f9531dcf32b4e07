/*
 * Pins down the column lists of ten records and the rule that derives such lists from field
 * declarations. A table of literal texts and counts is compared with the full, insert and update
 * lists of each record. Smaller tests then cover the separate Application update list, the naming
 * and removal rule on a hand-made declaration, and the not-found error. The lists are process-wide
 * constants that the tests just read, so the tests don't depend on each other's order.
 */
#include "model/vars.h"

#include <gtest/gtest.h>

#include "model/accountmodel_gen.h"
#include "model/actionmodel_gen.h"
#include "model/applicationmodel_gen.h"
#include "model/applicationroutemodel_gen.h"
#include "model/casbinrulemodel_gen.h"
#include "model/permissionsmodel_gen.h"
#include "model/resourcesmodel_gen.h"
#include "model/roleapplicationrelationshipmodel_gen.h"
#include "model/rolesmodel_gen.h"
#include "model/usersmodel_gen.h"

namespace model {
namespace {

// Counts the columns of a joined list by its commas: "`role_id`=?,`app_id`=?" has one comma and
// gives 2. The empty list needs its own case, since no commas would otherwise read as one entry.
// The count holds as long as no column name contains a comma.
size_t Entries(const std::string& list) {
  return list.empty() ? 0 : static_cast<size_t>(std::count(list.begin(), list.end(), ',')) + 1;
}

// Compares the lists as literal text, so adding, renaming or reordering a field of a record must
// be matched here. Order matters as much as content, because "?" placeholders are bound by
// position.
TEST(ColumnListsTest, EveryRecord) {
  // One row per record, initialised by position: the order of these members must match the order
  // of the values in the table below.
  struct Case {
    const char* record;
    const builder::ColumnLists* lists;
    // Taken from the size of the record's field array rather than typed in, so it follows the
    // declaration when a field is added.
    size_t fields;
    // Expected number of insert columns. It shows whether the record keeps its `id` on insert:
    // Action has 12 fields and inserts 12, while Roles has 11 fields and inserts 10, without `id`.
    size_t insert_entries;
    // Expected number of update columns. `id` is absent from the update list of each record here,
    // so Action drops from 12 to 11. ApplicationRoute goes from 16 fields to 13, because
    // `create_time` and `update_time` are left out too. Account, by contrast, keeps its columns of
    // those names.
    size_t update_entries;
    const char* rows;
    const char* insert;
    const char* update;
  } cases[] = {
      {"Account", &kAccountColumns, std::size(kAccountFields), 27, 27,
       "`id`,`tolva_unique_id`,`uid`,`display_name`,`gid`,`uid_number`,`gid_number`,`is_enabled`,`"
       "mobile`,`email`,`description`,`password`,`home_dir`,`shell`,`salt`,`birthday`,`branch_id`,`"
       "ds_type`,`ds_name`,`groups`,`gender`,`id_card`,`employed`,`create_time`,`update_time`,`"
       "create_by`,`update_by`,`is_deleted`",
       "`tolva_unique_id`,`uid`,`display_name`,`gid`,`uid_number`,`gid_number`,`is_enabled`,`"
       "mobile`,`email`,`description`,`password`,`home_dir`,`shell`,`salt`,`birthday`,`branch_id`,`"
       "ds_type`,`ds_name`,`groups`,`gender`,`id_card`,`employed`,`create_time`,`update_time`,`"
       "create_by`,`update_by`,`is_deleted`",
       "`tolva_unique_id`=?,`uid`=?,`display_name`=?,`gid`=?,`uid_number`=?,`gid_number`=?,`is_"
       "enabled`=?,`mobile`=?,`email`=?,`description`=?,`password`=?,`home_dir`=?,`shell`=?,`salt`="
       "?,`birthday`=?,`branch_id`=?,`ds_type`=?,`ds_name`=?,`groups`=?,`gender`=?,`id_card`=?,`"
       "employed`=?,`create_time`=?,`update_time`=?,`create_by`=?,`update_by`=?,`is_deleted`=?"},
      {"Action", &kActionColumns, std::size(kActionFields), 12, 11,
       "`id`,`subject_id`,`subject_name`,`subject_description`,`subject_type`,`ip`,`subject_action`"
       ",`object_id`,`object_name`,`object_description`,`request_url`,`execute_date`",
       "`id`,`subject_id`,`subject_name`,`subject_description`,`subject_type`,`ip`,`subject_action`"
       ",`object_id`,`object_name`,`object_description`,`request_url`,`execute_date`",
       "`subject_id`=?,`subject_name`=?,`subject_description`=?,`subject_type`=?,`ip`=?,`subject_"
       "action`=?,`object_id`=?,`object_name`=?,`object_description`=?,`request_url`=?,`execute_"
       "date`=?"},
      {"Application", &kApplicationColumns, std::size(kApplicationFields), 16, 15,
       "`id`,`app_name`,`display_name`,`secretKey`,`salt`,`description`,`homePage`,`redirectUrl`,`"
       "icon`,`enable`,`create_date`,`protocol`,`create_user`,`update_user`,`update_date`,`is_"
       "deleted`",
       "`id`,`app_name`,`display_name`,`secretKey`,`salt`,`description`,`homePage`,`redirectUrl`,`"
       "icon`,`enable`,`create_date`,`protocol`,`create_user`,`update_user`,`update_date`,`is_"
       "deleted`",
       "`app_name`=?,`display_name`=?,`secretKey`=?,`salt`=?,`description`=?,`homePage`=?,`"
       "redirectUrl`=?,`icon`=?,`enable`=?,`create_date`=?,`protocol`=?,`create_user`=?,`update_"
       "user`=?,`update_date`=?,`is_deleted`=?"},
      {"ApplicationRoute", &kApplicationRouteColumns, std::size(kApplicationRouteFields), 14, 13,
       "`id`,`name`,`pid`,`level`,`display_order`,`application_id`,`application_name`,`path`,`"
       "title`,`icon`,`hidden`,`redirect`,`create_by`,`create_time`,`update_by`,`update_time`",
       "`id`,`name`,`pid`,`level`,`display_order`,`application_id`,`application_name`,`path`,`"
       "title`,`icon`,`hidden`,`redirect`,`create_by`,`update_by`",
       "`name`=?,`pid`=?,`level`=?,`display_order`=?,`application_id`=?,`application_name`=?,`path`"
       "=?,`title`=?,`icon`=?,`hidden`=?,`redirect`=?,`create_by`=?,`update_by`=?"},
      {"CasbinRule", &kCasbinRuleColumns, std::size(kCasbinRuleFields), 7, 7,
       "`id`,`p_type`,`v0`,`v1`,`v2`,`v3`,`v4`,`v5`", "`p_type`,`v0`,`v1`,`v2`,`v3`,`v4`,`v5`",
       "`p_type`=?,`v0`=?,`v1`=?,`v2`=?,`v3`=?,`v4`=?,`v5`=?"},
      {"Permissions", &kPermissionsColumns, std::size(kPermissionsFields), 12, 12,
       "`id`,`tuid`,`name`,`display_name`,`is_enabled`,`is_deleted`,`description`,`app_id`,`action`"
       ",`create_by`,`update_by`,`update_time`,`create_time`",
       "`tuid`,`name`,`display_name`,`is_enabled`,`is_deleted`,`description`,`app_id`,`action`,`"
       "create_by`,`update_by`,`update_time`,`create_time`",
       "`tuid`=?,`name`=?,`display_name`=?,`is_enabled`=?,`is_deleted`=?,`description`=?,`app_id`=?"
       ",`action`=?,`create_by`=?,`update_by`=?,`update_time`=?,`create_time`=?"},
      {"Resources", &kResourcesColumns, std::size(kResourcesFields), 15, 15,
       "`id`,`tuid`,`name`,`display_name`,`outer_id`,`is_enabled`,`is_deleted`,`type`,`type_code`,`"
       "value`,`description`,`app_id`,`create_by`,`create_time`,`update_by`,`update_time`",
       "`tuid`,`name`,`display_name`,`outer_id`,`is_enabled`,`is_deleted`,`type`,`type_code`,`"
       "value`,`description`,`app_id`,`create_by`,`create_time`,`update_by`,`update_time`",
       "`tuid`=?,`name`=?,`display_name`=?,`outer_id`=?,`is_enabled`=?,`is_deleted`=?,`type`=?,`"
       "type_code`=?,`value`=?,`description`=?,`app_id`=?,`create_by`=?,`create_time`=?,`update_by`"
       "=?,`update_time`=?"},
      {"RoleApplicationRelationship", &kRoleApplicationRelationshipColumns,
       std::size(kRoleApplicationRelationshipFields), 2, 2, "`id`,`role_id`,`app_id`",
       "`role_id`,`app_id`", "`role_id`=?,`app_id`=?"},
      {"Roles", &kRolesColumns, std::size(kRolesFields), 10, 10,
       "`id`,`tuid`,`name`,`display_name`,`is_enabled`,`is_deleted`,`description`,`create_by`,`"
       "create_time`,`update_by`,`update_time`",
       "`tuid`,`name`,`display_name`,`is_enabled`,`is_deleted`,`description`,`create_by`,`create_"
       "time`,`update_by`,`update_time`",
       "`tuid`=?,`name`=?,`display_name`=?,`is_enabled`=?,`is_deleted`=?,`description`=?,`create_"
       "by`=?,`create_time`=?,`update_by`=?,`update_time`=?"},
      {"Users", &kUsersColumns, std::size(kUsersFields), 15, 15,
       "`id`,`tolva_unique_id`,`uid`,`display_name`,`gid`,`uid_number`,`gid_number`,`is_enabled`,`"
       "mobile`,`email`,`description`,`password`,`home_dir`,`shell`,`salt`,`registry_date`",
       "`tolva_unique_id`,`uid`,`display_name`,`gid`,`uid_number`,`gid_number`,`is_enabled`,`"
       "mobile`,`email`,`description`,`password`,`home_dir`,`shell`,`salt`,`registry_date`",
       "`tolva_unique_id`=?,`uid`=?,`display_name`=?,`gid`=?,`uid_number`=?,`gid_number`=?,`is_"
       "enabled`=?,`mobile`=?,`email`=?,`description`=?,`password`=?,`home_dir`=?,`shell`=?,`salt`="
       "?,`registry_date`=?"},
  };
  for (const Case& c : cases) {
    // Adds the record's name to a failure message, as all rows share the same expectations and
    // would otherwise look alike.
    SCOPED_TRACE(c.record);
    // A field tagged "-" yields no column, so equal sizes also show that no field of the record is
    // skipped.
    EXPECT_EQ(c.lists->field_names.size(), c.fields);
    EXPECT_EQ(c.lists->rows, c.rows);
    EXPECT_EQ(c.lists->rows_expect_auto_set, c.insert);
    EXPECT_EQ(c.lists->rows_with_placeholder, c.update);
    // The counts repeat in numbers what the texts above say, which guards against a list and its
    // long literal being changed together by mistake: a column lost from both still fails here.
    EXPECT_EQ(Entries(c.lists->rows_expect_auto_set), c.insert_entries);
    EXPECT_EQ(Entries(c.lists->rows_with_placeholder), c.update_entries);
  }
}

// Covers the update list without `app_name`. Like the ordinary Application update list it has 15
// entries, since it gains `id` and loses `app_name`. A count could not tell the two apart, so the
// whole text is compared.
TEST(ColumnListsTest, ApplicationUpdateByAppName) {
  EXPECT_EQ(kApplicationUpdateByAppNameList,
            "`id`=?,`display_name`=?,`secretKey`=?,`salt`=?,`description`=?,`homePage`=?,"
            "`redirectUrl`=?,`icon`=?,`enable`=?,`create_date`=?,`protocol`=?,`create_user`=?,"
            "`update_user`=?,`update_date`=?,`is_deleted`=?");
}

TEST(ColumnListsTest, DeclarationRule) {
  // One field for each form of tag: a plain name, "-" to skip the field, an empty tag that falls
  // back to the field's own name, a name with blanks and an option after the comma, and a name
  // with nothing after the comma.
  const builder::FieldTag fields[] = {
      {"A", "a"}, {"Skipped", "-"}, {"Plain", ""}, {"C", " c , omitempty"}, {"D", "d,"}};
  // Five fields give four columns: "Skipped" is gone, "Plain" keeps its capital letter, and " c ,
  // omitempty" is cut at the comma and trimmed to "c".
  EXPECT_EQ(builder::JoinColumns(builder::RawFieldNames(fields)), "`a`,`Plain`,`c`,`d`");
  // Names to remove are written with their backquotes. `absent` matches no column and must be
  // ignored without an error.
  const std::string_view drop[] = {"`c`", "`absent`"};
  // Removal keeps the order of the remaining columns: a, Plain, c, d without c becomes a, Plain,
  // d, each followed by "=?".
  EXPECT_EQ(builder::JoinPlaceholders(builder::Remove(builder::RawFieldNames(fields), drop)),
            "`a`=?,`Plain`=?,`d`=?");
}

TEST(ColumnListsTest, NotFoundIsTheSqlLayerValue) {
  EXPECT_EQ(ErrNotFound().text(), "sql: no rows in result set");
  // Compares addresses, not texts: repeated calls must return the same object, not an equal copy.
  EXPECT_EQ(&ErrNotFound(), &ErrNotFound());
}

}  // namespace
}  // namespace model
