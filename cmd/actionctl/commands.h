// The commands of actionctl: for each, the method of action.Action it calls,
// its request and response messages and what its argument is. A read-only
// table; safe from any thread.
#pragma once

#include <google/protobuf/message.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/err/error.h"

namespace actionctl {

struct Command {
  enum Argument { kNone, kIp, kJson };

  std::string_view name;    // "by-ip"
  std::string_view method;  // "/action.Action/GetActionLogByIp"
  Argument argument;
  const google::protobuf::Message* request;   // prototype
  const google::protobuf::Message* response;  // prototype
};

const std::vector<Command>& Commands();
// The command named `name`, or nullptr.
const Command* FindCommand(std::string_view name);

// Fills *request (a new message of the command's request type) from the
// command's argument: the IP of by-ip, the JSON text of the request for
// add, update and conditions.
common::Error BuildRequest(const Command& command, const std::string& argument,
                           google::protobuf::Message* request);

}  // namespace actionctl
