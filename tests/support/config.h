// A configuration with every mandatory key for black-box tests, listening on
// 127.0.0.1:<port>; `extra` lines (YAML, top level) go after ListenOn.
#pragma once

#include <string>

namespace testsupport {

inline std::string MinimalConfig(int port, const std::string& extra = "") {
  return "Name: action.rpc\n"
         "ListenOn: 127.0.0.1:" +
         std::to_string(port) + "\n" + extra +
         "Mysql:\n  DataSource: action:secret@tcp(127.0.0.1:1)/action\n"
         "CacheRedis: []\n"
         "DatabaseStorageType: 0\n"
         "ThirdPartServerInfo: {AddUrl: 'http://127.0.0.1:1/a', QueryUrl: 'http://127.0.0.1:1/q', "
         "UpdateUrl: 'http://127.0.0.1:1/u', PostMethod: POST, GetMethod: GET, XSourceIp: "
         "127.0.0.1, "
         "ContentType: application/json}\n"
         "ActionInfo: {Level: info, AppName: a, ServiceName: s, LogType: t}\n";
}

}  // namespace testsupport
