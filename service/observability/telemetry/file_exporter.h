// The "file" span exporter: one JSON object per span and line, appended to a
// file created with permission 0666 (before the umask) when missing; a
// symbolic link at the path is refused, not followed. Each
// line holds the span's name, ids, parent, kind, times in Unix nanoseconds,
// attributes, events, status and the resource's "service.name". Thread-safe.
#pragma once

#include <memory>
#include <string>

#include "common/err/error.h"
#include "service/observability/tracing/processor.h"

namespace telemetry {

// Fails with "file exporter endpoint error: %s" when the file cannot be opened.
common::Result<std::unique_ptr<tracing::SpanExporter>> NewFileExporter(
    const std::string& path, const std::string& service_name);

}  // namespace telemetry
