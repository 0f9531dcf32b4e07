/*
 * Turns the argument list into an Options value, or into an outcome that says what is wrong or
 * that help was asked for. Parse reads the global flags first, then checks how they combine, then
 * looks up the command and leaves the rest of the list to ParseArgument. The first check that
 * fails ends the parse, so the order of the checks decides which message the user sees. An empty
 * string stands for a flag that was not given.
 */
#include "cmd/actionctl/options.h"

#include <algorithm>
#include <utility>

#include "cmd/actionctl/client/metadata_text.h"
#include "service/config_loader/duration.h"

namespace actionctl {
namespace {

using cli::ParseOutcome;

// The checks below return this for a failure and an empty outcome, which is kOk, for success.
ParseOutcome Fail(std::string message) { return {ParseOutcome::kError, std::move(message)}; }

ParseOutcome ParseTimeout(const std::string& text, std::chrono::milliseconds* out) {
  std::chrono::nanoseconds d{0};
  if (common::Error err = config_loader::ParseDuration(text, &d)) {
    return Fail("invalid value \"" + text + "\" for flag -timeout: " + err.text());
  }
  // Past this test, rounding up gives at least 1 ms: 1.5us is 1500 ns and becomes 1 ms, where
  // plain truncation would give 0 and so no time for the call.
  if (d <= std::chrono::nanoseconds::zero()) {
    return Fail("invalid value \"" + text + "\" for flag -timeout: not above zero");
  }
  *out = std::chrono::ceil<std::chrono::milliseconds>(d);
  return {};
}

// TLS to etcd: the three files go together, and with them no endpoint may
// say http://; an https:// endpoint needs them.
ParseOutcome CheckEtcdTls(const Options& o) {
  // True as soon as one of the three is given. After the two checks that follow, it means that all
  // three are.
  const bool tls = !o.etcd_cacert.empty() || !o.etcd_cert.empty() || !o.etcd_key.empty();
  if (tls && o.etcd.empty()) return Fail("-etcd-cacert, -etcd-cert and -etcd-key need -etcd");
  if (tls && (o.etcd_cacert.empty() || o.etcd_cert.empty() || o.etcd_key.empty())) {
    return Fail("-etcd-cacert, -etcd-cert and -etcd-key go together");
  }
  for (const std::string& endpoint : EtcdEndpoints(o.etcd)) {
    if (!tls && endpoint.starts_with("https://")) {
      return Fail("-etcd " + endpoint + " needs -etcd-cacert, -etcd-cert and -etcd-key");
    }
    if (tls && endpoint.starts_with("http://")) {
      return Fail("-etcd " + endpoint + " is plain http: with TLS give https:// or host:port");
    }
  }
  return {};
}

// The texts sent as metadata must be ones gRPC accepts.
ParseOutcome CheckMetadataFlags(const Options& o) {
  // Each name serves both as the flag in the message and as the metadata key. All three are valid
  // keys and none ends in -bin, so only a value can be refused, by the printable ASCII rule.
  const std::pair<const char*, const std::string*> flags[] = {
      {"app", &o.app}, {"token", &o.token}, {"traceparent", &o.traceparent}};
  for (const auto& [name, value] : flags) {
    if (value->empty()) continue;
    if (common::Error err = actionclient::CheckMetadata(name, *value)) {
      return Fail(std::string("invalid value for flag -") + name + ": " + err.text());
    }
  }
  return {};
}

// The command's argument from args[next...].
ParseOutcome ParseArgument(const std::vector<std::string>& args, std::size_t next, Options* out) {
  // Parse must have set the command already; a null one would be dereferenced here.
  const Command& command = *out->command;
  const std::string name(command.name);
  switch (command.argument) {
    case Command::kNone:
      break;
    case Command::kIp:
      if (next >= args.size()) return Fail(name + " needs an IP address");
      // Moves past the address, so that the check at the end sees only what is left over.
      out->argument = args[next++];
      break;
    case Command::kJson: {
      std::string json;
      ParseOutcome flags = cli::ParseFlags(args, {{"json", &json}}, &next);
      // Help is passed on here as well, so "add -help" works after the command too.
      if (flags.kind != ParseOutcome::kOk) return flags;
      // An absent --json and one with an empty text are treated alike.
      if (json.empty()) return Fail(name + " needs --json '{...}'");
      out->argument = json;
      break;
    }
  }
  if (next < args.size()) return Fail("unexpected argument after " + name + ": " + args[next]);
  return {};
}

}  // namespace

// On an outcome other than kOk, *out may be partly filled and its command may still be null, so it
// must not be used for a call.
ParseOutcome Parse(const std::vector<std::string>& args, Options* out) {
  // Kept as text until the flags are read; when it stays empty, the default in Options stands.
  std::string timeout;
  std::size_t next = 0;
  // Leaves next at the first argument that is not part of the global flags, which is where the
  // command is expected.
  ParseOutcome flags = cli::ParseFlags(args,
                                       {{"addr", &out->addr},
                                        {"etcd", &out->etcd},
                                        {"key", &out->key},
                                        {"etcd-user", &out->etcd_user},
                                        {"etcd-pass", &out->etcd_pass},
                                        {"etcd-cacert", &out->etcd_cacert},
                                        {"etcd-cert", &out->etcd_cert},
                                        {"etcd-key", &out->etcd_key},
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
  // True when exactly one of the two is given.
  if (out->etcd.empty() != out->key.empty()) return Fail("-etcd and -key go together");
  if (out->etcd.empty() && !(out->etcd_user.empty() && out->etcd_pass.empty())) {
    return Fail("-etcd-user and -etcd-pass need -etcd");
  }
  // Runs after the -addr, -etcd and -key checks, so the endpoints are looked at only once those
  // flags are known to fit together.
  if (ParseOutcome tls = CheckEtcdTls(*out); tls.kind != ParseOutcome::kOk) return tls;
  if (ParseOutcome md = CheckMetadataFlags(*out); md.kind != ParseOutcome::kOk) return md;
  // With -etcd the address stays empty; the default is filled in only when neither source was
  // given.
  if (out->addr.empty() && out->etcd.empty()) out->addr = kDefaultAddr;

  // Comes after the flag checks, so a bad flag is reported even when the command is missing too.
  if (next >= args.size()) return Fail("no command given");
  // Points into the static command table, so Options does not own it.
  out->command = FindCommand(args[next]);
  if (out->command == nullptr) return Fail("unknown command: " + args[next]);
  return ParseArgument(args, next + 1, out);
}

// Entries are taken as they stand, spaces included. For "a:1,,b:2" the commas are at 3 and 4:
// "a:1" is kept, the empty entry at 4 is skipped, and "b:2" runs from 5 to the end at 8. An empty
// text, or one of commas alone, gives an empty list.
std::vector<std::string> EtcdEndpoints(const std::string& etcd) {
  std::vector<std::string> endpoints;
  for (std::size_t at = 0; at <= etcd.size();) {
    // Without the min, a missing comma would give npos, and npos + 1 wraps to 0, so the loop would
    // start over for ever. With it, the last step sets at to size + 1 and the loop ends.
    std::size_t comma = std::min(etcd.find(',', at), etcd.size());
    if (comma > at) endpoints.push_back(etcd.substr(at, comma - at));
    at = comma + 1;
  }
  return endpoints;
}

// The default address is inserted from the constant, but the commands, the flags and the 5s
// default are written out by hand and must be kept in step with Commands, Parse and Options.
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
         "    \tthe caller's app, sent as metadata \"app\" for the token check (printable\n"
         "    \tASCII, as for every metadata flag)\n"
         "  -etcd string\n"
         "    \tetcd hosts, comma-separated: call the instances registered under -key, in turn;\n"
         "    \thost:port, http://host:port, or https://host:port with the three TLS flags\n"
         "  -etcd-cacert file\n"
         "    \tthe CA certificates (PEM) that etcd's certificate must chain to; with\n"
         "    \t-etcd-cert and -etcd-key, etcd is reached over TLS\n"
         "  -etcd-cert file\n"
         "    \tthe client certificate (PEM) shown to etcd\n"
         "  -etcd-key file\n"
         "    \tthe client certificate's private key (PEM)\n"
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
