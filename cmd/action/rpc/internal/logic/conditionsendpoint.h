// The fixed log service endpoint that receives query conditions. It is built
// in, not configured; tests may point it elsewhere with the hook below.
#pragma once

#include <string>

namespace logic {

inline constexpr char kConditionsHostPort[] = "127.0.0.1:8089";
inline constexpr char kConditionsPath[] = "/tolva-log-service/log-report/submitLog";
inline constexpr char kConditionsMethod[] = "POST";
inline constexpr char kConditionsSourceIp[] = "127.0.0.1";
inline constexpr char kConditionsContentType[] = "application/json";

// "http://" + host and port + kConditionsPath.
std::string ConditionsUrl();

// Test hook: replaces the host and port (empty restores kConditionsHostPort).
void SetConditionsHostPortForTest(const std::string& host_port);

}  // namespace logic
