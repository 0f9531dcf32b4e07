/*
 * Wraps the defaultActionModel from newActionModel in the customActionModel that callers hold.
 */
#include "model/actionmodel.h"

namespace model {

std::shared_ptr<ActionModel> NewActionModel(std::shared_ptr<sqlx::SqlConn> conn) {
  return std::make_shared<customActionModel>(newActionModel(std::move(conn)));
}

}  // namespace model
