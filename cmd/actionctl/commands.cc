/*
 * Holds the table that ties a command name to its RPC method, message types and kind of argument,
 * and turns the argument into a request. FindCommand looks a name up in the table, and
 * BuildRequest then fills a message according to the entry it found.
 */
#include "cmd/actionctl/commands.h"

#include "api/proto/action.pb.h"
#include "cmd/actionctl/json_form.h"

namespace actionctl {

const std::vector<Command>& Commands() {
  // Built on the first call and not changed afterwards, so the pointers FindCommand returns into
  // it stay valid.
  static const std::vector<Command> commands = {
      {"ping", "/action.Action/Ping", Command::kNone, &action::Request::default_instance(),
       &action::Response::default_instance()},
      {"add", "/action.Action/AddActionLog", Command::kJson,
       &action::AddActionLogRequest::default_instance(),
       &action::AddActionLogResponse::default_instance()},
      {"by-ip", "/action.Action/GetActionLogByIp", Command::kIp,
       &action::GetActionLogByIpRequest::default_instance(),
       &action::GetActionLogByIpResponse::default_instance()},
      {"update", "/action.Action/UpdateActionLog", Command::kJson,
       &action::UpdateActionLogRequest::default_instance(),
       &action::UpdateActionLogResponse::default_instance()},
      {"conditions", "/action.Action/GetActionsByConditions", Command::kJson,
       &action::GetActionsByConditionsRequest::default_instance(),
       &action::GetActionsByConditionsResponse::default_instance()},
  };
  return commands;
}

const Command* FindCommand(std::string_view name) {
  for (const Command& c : Commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

common::Error BuildRequest(const Command& command, const std::string& argument,
                           google::protobuf::Message* request) {
  switch (command.argument) {
    case Command::kNone:
      return {};
    case Command::kIp:
      // The cast is unchecked: *request must have been made from this command's prototype. The
      // text is stored as given, without a test that it is an IP address.
      static_cast<action::GetActionLogByIpRequest*>(request)->set_ip(argument);
      return {};
    case Command::kJson:
      return FromJson(argument, request);
  }
  return {};
}

}  // namespace actionctl
