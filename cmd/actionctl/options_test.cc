/*
 * Tests the command line from the raw arguments to the filled request, and the printing of
 * answers, all in memory without a service or etcd. One table drives Parse through accepted lines,
 * errors and help; separate tests look at the option values, at BuildRequest for commands found by
 * FindCommand, and at the JSON text from ToJson. Messages written by this program are compared in
 * full, while those that end in protobuf's own wording are compared only by their start.
 */
#include "cmd/actionctl/options.h"

#include <gtest/gtest.h>

#include "api/proto/action.pb.h"
#include "cmd/actionctl/json_form.h"

namespace actionctl {
namespace {

using cli::ParseOutcome;
using std::chrono::milliseconds;

TEST(OptionsTest, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    ParseOutcome::Kind kind;
    // Holds the expected command name for kOk and the expected message for kError; for kHelp it is
    // not compared.
    std::string command_or_message;
    std::string argument = "";
  } cases[] = {
      {{"ping"}, ParseOutcome::kOk, "ping"},
      {{"-addr", "h:1", "by-ip", "10.0.0.1"}, ParseOutcome::kOk, "by-ip", "10.0.0.1"},
      {{"add", "--json", "{}"}, ParseOutcome::kOk, "add", "{}"},
      {{"update", "-json={\"id\":\"1\"}"}, ParseOutcome::kOk, "update", "{\"id\":\"1\"}"},
      {{"conditions", "--json", "{}", "--"}, ParseOutcome::kOk, "conditions", "{}"},
      {{}, ParseOutcome::kError, "no command given"},
      {{"get"}, ParseOutcome::kError, "unknown command: get"},
      {{"by-ip"}, ParseOutcome::kError, "by-ip needs an IP address"},
      {{"by-ip", "1.2.3.4", "5.6.7.8"},
       ParseOutcome::kError,
       "unexpected argument after by-ip: 5.6.7.8"},
      {{"ping", "x"}, ParseOutcome::kError, "unexpected argument after ping: x"},
      {{"add"}, ParseOutcome::kError, "add needs --json '{...}'"},
      {{"add", "--json"}, ParseOutcome::kError, "flag needs an argument: -json"},
      {{"add", "--data", "{}"}, ParseOutcome::kError, "flag provided but not defined: -data"},
      {{"-port", "1", "ping"}, ParseOutcome::kError, "flag provided but not defined: -port"},
      {{"-addr", "h:1", "-etcd", "e:2379", "-key", "k", "ping"},
       ParseOutcome::kError,
       "-addr and -etcd exclude each other"},
      {{"-etcd", "e:2379", "ping"}, ParseOutcome::kError, "-etcd and -key go together"},
      {{"-etcd-user", "u", "ping"}, ParseOutcome::kError, "-etcd-user and -etcd-pass need -etcd"},
      {{"-timeout", "2", "ping"},
       ParseOutcome::kError,
       "invalid value \"2\" for flag -timeout: time: invalid duration \"2\""},
      {{"-timeout", "0s", "ping"},
       ParseOutcome::kError,
       "invalid value \"0s\" for flag -timeout: not above zero"},
      {{"-etcd-cacert", "ca.pem", "ping"},
       ParseOutcome::kError,
       "-etcd-cacert, -etcd-cert and -etcd-key need -etcd"},
      {{"-etcd", "e:2379", "-key", "k", "-etcd-cacert", "ca.pem", "-etcd-key", "c.key", "ping"},
       ParseOutcome::kError,
       "-etcd-cacert, -etcd-cert and -etcd-key go together"},
      {{"-etcd", "e:2379,https://f:2379", "-key", "k", "-etcd-user", "u", "ping"},
       ParseOutcome::kError,
       "-etcd https://f:2379 needs -etcd-cacert, -etcd-cert and -etcd-key"},
      {{"-etcd", "https://e:2379,http://f:2379", "-key", "k", "-etcd-cacert", "ca.pem",
        "-etcd-cert", "c.pem", "-etcd-key", "c.key", "ping"},
       ParseOutcome::kError,
       "-etcd http://f:2379 is plain http: with TLS give https:// or host:port"},
      {{"-etcd", "https://e:2379,f:2379", "-key", "k", "-etcd-cacert", "ca.pem", "-etcd-cert",
        "c.pem", "-etcd-key", "c.key", "ping"},
       ParseOutcome::kOk,
       "ping"},
      {{"-app", "two\nlines", "ping"},
       ParseOutcome::kError,
       "invalid value for flag -app: metadata \"app\" is not allowed: only printable ASCII, space "
       "to '~'"},
      {{"-token", "张三", "ping"},
       ParseOutcome::kError,
       "invalid value for flag -token: metadata \"token\" is not allowed: only printable ASCII, "
       "space to '~'"},
      {{"-traceparent", "00-\t", "ping"},
       ParseOutcome::kError,
       "invalid value for flag -traceparent: metadata \"traceparent\" is not allowed: only "
       "printable ASCII, space to '~'"},
      {{"-h"}, ParseOutcome::kHelp, ""},
      {{"add", "-help"}, ParseOutcome::kHelp, ""},
  };
  for (const auto& c : cases) {
    // New for each case, so flags from one line cannot leak into the next.
    Options o;
    ParseOutcome got = Parse(c.args, &o);
    // Adds the arguments to a failure message, which would otherwise not tell which row failed.
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Has to stop the test on a mismatch: a line refused by mistake may leave the command null,
    // and the checks below dereference it.
    ASSERT_EQ(got.kind, c.kind) << got.message;
    if (c.kind == ParseOutcome::kOk) {
      EXPECT_EQ(o.command->name, c.command_or_message);
      EXPECT_EQ(o.argument, c.argument);
    } else if (c.kind == ParseOutcome::kError) {
      EXPECT_EQ(got.message, c.command_or_message);
    }
  }
}

TEST(OptionsTest, FlagsFillTheCall) {
  Options o;
  // Mixes the two spellings of a flag, "-app a" and "--token=t", to show that both are read.
  ASSERT_EQ(
      Parse({"-app", "a", "--token=t", "-timeout", "1m30s", "-traceparent", "tp", "ping"}, &o).kind,
      ParseOutcome::kOk);
  // Neither -addr nor -etcd was given, so the default applies.
  EXPECT_EQ(o.addr, kDefaultAddr);
  EXPECT_EQ(o.app, "a");
  EXPECT_EQ(o.token, "t");
  EXPECT_EQ(o.traceparent, "tp");
  // One minute and 30 seconds are 60000 + 30000 ms.
  EXPECT_EQ(o.timeout, milliseconds(90000));

  Options small;
  ASSERT_EQ(Parse({"-timeout", "1.5us", "ping"}, &small).kind, ParseOutcome::kOk);
  EXPECT_EQ(small.timeout, milliseconds(1));  // rounded up, never zero

  Options etcd;
  ASSERT_EQ(Parse({"-etcd", "a:2379,b:2379", "-key", "action.rpc", "-etcd-user", "u", "-etcd-pass",
                   "p", "ping"},
                  &etcd)
                .kind,
            ParseOutcome::kOk);
  // With -etcd the default address must not appear, as that would name two sources for the target.
  EXPECT_EQ(etcd.addr, "");
  // The list is kept as one text; EtcdEndpoints splits it later.
  EXPECT_EQ(etcd.etcd, "a:2379,b:2379");
  EXPECT_EQ(etcd.key, "action.rpc");
  EXPECT_EQ(etcd.etcd_user, "u");
  EXPECT_EQ(etcd.etcd_pass, "p");
}

TEST(OptionsTest, RequestsFromArguments) {
  action::AddActionLogRequest add;
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means that the request was
  // built.
  ASSERT_FALSE(
      BuildRequest(*FindCommand("add"),
                   R"({"id":"7","subjectName":"张三","executeDate":"2024-05-06 07:08:09"})", &add));
  EXPECT_EQ(add.id(), "7");
  // The JSON name keeps its capital, subjectName, while the generated C++ accessor is all lower
  // case.
  EXPECT_EQ(add.subjectname(), "张三");
  EXPECT_EQ(add.executedate(), "2024-05-06 07:08:09");

  action::GetActionLogByIpRequest by_ip;
  ASSERT_FALSE(BuildRequest(*FindCommand("by-ip"), "10.1.2.3", &by_ip));
  EXPECT_EQ(by_ip.ip(), "10.1.2.3");

  action::UpdateActionLogRequest update;
  // Four ways to fail: a field name that does not exist (it is subjectId), a text that breaks off,
  // an array where an object is needed, and a number for the string field id.
  for (const char* bad : {R"({"subject_id":"x"})", R"({"id":)", "[]", R"({"id":7})"}) {
    common::Error err = BuildRequest(*FindCommand("update"), bad, &update);
    // Finding the prefix at position 0 means that the text starts with it. The reason after it
    // comes from protobuf and is left open.
    EXPECT_EQ(err.text().rfind("invalid JSON for action.UpdateActionLogRequest: ", 0), 0u)
        << bad << " gave " << err.text();
  }
}

TEST(OptionsTest, AnswersAsJsonWithEveryField) {
  action::GetActionLogByIpResponse r;
  r.set_total(1);
  r.add_data()->set_subjectid("s<1>");
  std::string json = ToJson(r);
  EXPECT_NE(json.find("\"total\": 1"), std::string::npos) << json;
  EXPECT_NE(json.find("\"subjectId\": \"s\\u003c1\\u003e\""), std::string::npos) << json;
  // This field was not set in the record, yet it must be printed as an empty string.
  EXPECT_NE(json.find("\"requestUrl\": \"\""), std::string::npos) << json;
  EXPECT_EQ(json.back(), '\n');

  action::AddActionLogResponse add;
  // A response with nothing set must still show the false, so that the reader sees an answer and
  // not an empty object.
  EXPECT_NE(ToJson(add).find("\"success\": false"), std::string::npos) << ToJson(add);
}

}  // namespace
}  // namespace actionctl
