// Construction of the action store over a SQL connection handle.
#pragma once

#include <memory>

#include "model/actionmodel_gen.h"

namespace model {

// A store bound to the table "`action`"; building it opens nothing.
std::shared_ptr<ActionModel> NewActionModel(std::shared_ptr<sqlx::SqlConn> conn);

}  // namespace model
