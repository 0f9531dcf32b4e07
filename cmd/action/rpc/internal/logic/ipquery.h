// The query document that asks the log service for the actions of one IP:
// compact JSON, members in ascending order, "to" the given time in local time.
// Strings escape <, >, &, U+2028 and U+2029 too; invalid UTF-8 becomes U+FFFD.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace logic {

// {"query":{"from":"2023-12-20 00:00:00","isBatchQuery":false,"queryConditions":
// [{"fieldName":"Ip","fieldValue":IP,"operator":"equal"}],"to":TIME}}
std::string IpQueryDocument(std::string_view ip, std::chrono::system_clock::time_point now);

}  // namespace logic
