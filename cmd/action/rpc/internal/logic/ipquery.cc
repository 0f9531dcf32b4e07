/*
 * Builds the log service query for one IP by joining fixed JSON pieces with two escaped strings,
 * the IP and the end time.
 */
#include "cmd/action/rpc/internal/logic/ipquery.h"

#include <ctime>

#include "service/logging/json_text.h"

namespace logic {

namespace {

std::string LocalTime(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // The result goes into the caller's own tm, so concurrent calls share no buffer.
  localtime_r(&secs, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

}  // namespace

std::string IpQueryDocument(std::string_view ip, std::chrono::system_clock::time_point now) {
  std::string doc = R"({"query":{"from":"2023-12-20 00:00:00","isBatchQuery":false,)"
                    R"("queryConditions":[{"fieldName":"Ip","fieldValue":)";
  // The fixed text has no quotes around this value, so the helper has to write them along with the
  // escapes.
  logging::AppendJsonString(ip, &doc);
  doc += R"(,"operator":"equal"}],"to":)";
  logging::AppendJsonString(LocalTime(now), &doc);
  doc += "}}";
  return doc;
}

}  // namespace logic
