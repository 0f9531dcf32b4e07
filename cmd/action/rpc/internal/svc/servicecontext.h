// The one ServiceContext shared read-only by every call: the configuration
// and the action store.
#pragma once

#include <memory>

#include "cmd/action/rpc/internal/config/config.h"
#include "model/actionmodel.h"

namespace svc {

struct ServiceContext {
  config::Config Config;
  std::shared_ptr<model::ActionModel> ActionModel;
};

// Builds the store over a lazily opened pool for Mysql.DataSource; cannot fail.
std::shared_ptr<const ServiceContext> NewServiceContext(const config::Config& c);

}  // namespace svc
