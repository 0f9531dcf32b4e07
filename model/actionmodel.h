// Construction of the action store over a SQL connection handle.
#pragma once

#include <memory>

#include "model/actionmodel_gen.h"

namespace model {

// The store the service holds: every operation is forwarded unchanged to the
// defaultActionModel it wraps.
class customActionModel : public ActionModel {
 public:
  explicit customActionModel(std::shared_ptr<defaultActionModel> inner)
      : inner_(std::move(inner)) {}

  common::Error Delete(const common::Context& ctx, const std::string& id) override {
    return inner_->Delete(ctx, id);
  }
  common::Result<Action> FindOne(const common::Context& ctx, const std::string& id) override {
    return inner_->FindOne(ctx, id);
  }
  common::Result<Action> FindOneById(const common::Context& ctx, const std::string& id) override {
    return inner_->FindOneById(ctx, id);
  }
  common::Result<std::vector<Action>> GetActions(const common::Context& ctx,
                                                 const Action& cond) override {
    return inner_->GetActions(ctx, cond);
  }
  common::Result<std::vector<Action>> GetActionsByIp(const common::Context& ctx,
                                                     const std::string& ip) override {
    return inner_->GetActionsByIp(ctx, ip);
  }
  common::Result<ExecResult> Insert(const common::Context& ctx, const Action& data) override {
    return inner_->Insert(ctx, data);
  }
  common::Error Update(const common::Context& ctx, const Action& data) override {
    return inner_->Update(ctx, data);
  }

 private:
  std::shared_ptr<defaultActionModel> inner_;
};

// A store bound to the table "`action`"; building it opens nothing.
std::shared_ptr<ActionModel> NewActionModel(std::shared_ptr<sqlx::SqlConn> conn);

}  // namespace model
