// One HTTP POST with a time limit for the whole exchange, for the outputs that
// send to a collector (minute statistics, spans). Nothing is retried. Thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/err/error.h"

namespace observability {

struct PostAnswer {
  long code = 0;       // HTTP status
  std::string status;  // the status line after the version, e.g. "500 Internal Server Error"
};

// The error carries the transport failure, Post "<url>": <cause>, the URL's
// password and query values hidden; an answer of any status is not an error.
// `headers` are further request header lines ("Name: value").
common::Result<PostAnswer> PostBody(const std::string& url, const std::string& content_type,
                                    const std::string& body, std::chrono::milliseconds limit,
                                    const std::vector<std::string>& headers = {});

}  // namespace observability
