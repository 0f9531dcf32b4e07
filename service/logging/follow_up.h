// Work after a rotation, on a task of its own so that the rotation never
// waits for it: compress the backup (when asked), then remove outdated backups.
#pragma once

#include <memory>
#include <string>

#include "common/err/error.h"
#include "service/logging/rotation.h"

namespace logging {

void StartFollowUp(std::string backup, bool compress, std::shared_ptr<const RotationRule> rule);

// Compresses `path` into `path`.gz (gzip, default level) and deletes `path`.
common::Error GzipFile(const std::string& path);

// Waits until every follow-up task started so far has finished.
void WaitFollowUps();

}  // namespace logging
