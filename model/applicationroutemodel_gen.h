// A route of an application. Declared only: this service keeps no store for it.
#pragma once

#include <cstdint>
#include <string>

#include "model/builder.h"
#include "model/kinds.h"

namespace model {

struct ApplicationRoute {
  int64_t Id = 0;               // `id`
  std::string Name;             // `name`
  int64_t Pid = 0;              // `pid`
  int64_t Level = 0;            // `level`
  int64_t DisplayOrder = 0;     // `display_order`
  std::string ApplicationId;    // `application_id`
  std::string ApplicationName;  // `application_name`
  std::string Path;             // `path`
  std::string Title;            // `title`
  std::string Icon;             // `icon`
  int64_t Hidden = 0;           // `hidden`
  std::string Redirect;         // `redirect`
  std::string CreateBy;         // `create_by`
  Time CreateTime;              // `create_time`
  std::string UpdateBy;         // `update_by`
  Time UpdateTime;              // `update_time`
};

// The column each field of ApplicationRoute declares, in field order.
inline constexpr builder::FieldTag kApplicationRouteFields[] = {
    {"Id", "id"},
    {"Name", "name"},
    {"Pid", "pid"},
    {"Level", "level"},
    {"DisplayOrder", "display_order"},
    {"ApplicationId", "application_id"},
    {"ApplicationName", "application_name"},
    {"Path", "path"},
    {"Title", "title"},
    {"Icon", "icon"},
    {"Hidden", "hidden"},
    {"Redirect", "redirect"},
    {"CreateBy", "create_by"},
    {"CreateTime", "create_time"},
    {"UpdateBy", "update_by"},
    {"UpdateTime", "update_time"}};

}  // namespace model
