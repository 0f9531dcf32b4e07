#include "cmd/actionctl/options.h"

#include "service/config_loader/duration.h"

namespace actionctl {
namespace {

using cli::ParseOutcome;

ParseOutcome Fail(std::string message) { return {ParseOutcome::kError, std::move(message)}; }

ParseOutcome ParseTimeout(const std::string& text, std::chrono::milliseconds* out) {
  std::chrono::nanoseconds d{0};
  if (common::Error err = config_loader::ParseDuration(text, &d)) {
    return Fail("invalid value \"" + text + "\" for flag -timeout: " + err.text());
  }
  if (d <= std::chrono::nanoseconds::zero()) {
    return Fail("invalid value \"" + text + "\" for flag -timeout: not above zero");
  }
  *out = std::chrono::ceil<std::chrono::milliseconds>(d);
  return {};
}

// The command's argument from args[next...].
ParseOutcome ParseArgument(const std::vector<std::string>& args, std::size_t next, Options* out) {
  const Command& command = *out->command;
  const std::string name(command.name);
  switch (command.argument) {
    case Command::kNone:
      break;
    case Command::kIp:
      if (next >= args.size()) return Fail(name + " needs an IP address");
      out->argument = args[next++];
      break;
    case Command::kJson: {
      std::string json;
      ParseOutcome flags = cli::ParseFlags(args, {{"json", &json}}, &next);
      if (flags.kind != ParseOutcome::kOk) return flags;
      if (json.empty()) return Fail(name + " needs --json '{...}'");
      out->argument = json;
      break;
    }
  }
  if (next < args.size()) return Fail("unexpected argument after " + name + ": " + args[next]);
  return {};
}

}  // namespace

ParseOutcome Parse(const std::vector<std::string>& args, Options* out) {
  std::string timeout;
  std::size_t next = 0;
  ParseOutcome flags = cli::ParseFlags(args,
                                       {{"addr", &out->addr},
                                        {"etcd", &out->etcd},
                                        {"key", &out->key},
                                        {"etcd-user", &out->etcd_user},
                                        {"etcd-pass", &out->etcd_pass},
                                        {"app", &out->app},
                                        {"token", &out->token},
                                        {"timeout", &timeout},
                                        {"traceparent", &out->traceparent}},
                                       &next);
  if (flags.kind != ParseOutcome::kOk) return flags;
  if (!timeout.empty()) {
    if (ParseOutcome t = ParseTimeout(timeout, &out->timeout); t.kind != ParseOutcome::kOk) {
      return t;
    }
  }
  if (!out->addr.empty() && !out->etcd.empty()) return Fail("-addr and -etcd exclude each other");
  if (out->etcd.empty() != out->key.empty()) return Fail("-etcd and -key go together");
  if (out->etcd.empty() && !(out->etcd_user.empty() && out->etcd_pass.empty())) {
    return Fail("-etcd-user and -etcd-pass need -etcd");
  }
  if (out->addr.empty() && out->etcd.empty()) out->addr = kDefaultAddr;

  if (next >= args.size()) return Fail("no command given");
  out->command = FindCommand(args[next]);
  if (out->command == nullptr) return Fail("unknown command: " + args[next]);
  return ParseArgument(args, next + 1, out);
}

std::string Usage(const std::string& program) {
  return "Usage: " + program +
         " [flags] command\n"
         "\n"
         "Calls the action.Action service once and prints the answer as JSON. A failed\n"
         "call prints its status code and message on standard error and exits with 1;\n"
         "a wrong command line exits with 2.\n"
         "\n"
         "Commands:\n"
         "  ping                        Ping\n"
         "  add --json '{...}'          AddActionLog; fields: id, subjectId, subjectName,\n"
         "                              subjectDescription, subjectType, ip, subjectAction,\n"
         "                              objectId, objectName, objectDescription, requestUrl,\n"
         "                              executeDate, data\n"
         "  by-ip IP                    GetActionLogByIp\n"
         "  update --json '{...}'       UpdateActionLog; the fields of add, found by id\n"
         "  conditions --json '{...}'   GetActionsByConditions; field: conditions\n"
         "\n"
         "Flags:\n"
         "  -addr string\n"
         "    \tthe service's address, host:port (default \"" +
         kDefaultAddr +
         "\")\n"
         "  -app string\n"
         "    \tthe caller's app, sent as metadata \"app\" for the token check\n"
         "  -etcd string\n"
         "    \tetcd hosts, comma-separated: call the instances registered under -key, in turn\n"
         "  -etcd-pass string\n"
         "    \tthe etcd password (or set ACTIONCTL_ETCD_PASS, kept out of the process list)\n"
         "  -etcd-user string\n"
         "    \tthe etcd user, when etcd checks accounts\n"
         "  -key string\n"
         "    \tthe etcd key the instances register under (Etcd.Key of their configuration)\n"
         "  -timeout duration\n"
         "    \tthe time limit of the call, such as 2s or 500ms (default 5s)\n"
         "  -token string\n"
         "    \tthe caller's token, sent as metadata \"token\"\n"
         "  -traceparent string\n"
         "    \ta W3C trace context, sent as metadata \"traceparent\"\n";
}

}  // namespace actionctl
