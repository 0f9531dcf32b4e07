#include "cmd/action/rpc/internal/cli/flags.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(FlagsTest, Forms) {
  struct Case {
    std::vector<std::string> args;
    ParseOutcome::Kind kind;
    std::string file_or_message;
  } cases[] = {
      {{}, ParseOutcome::kOk, "etc/action.yaml"},
      {{"-f", "a.yaml"}, ParseOutcome::kOk, "a.yaml"},
      {{"--f", "a.yaml"}, ParseOutcome::kOk, "a.yaml"},
      {{"-f=a.yaml"}, ParseOutcome::kOk, "a.yaml"},
      {{"--f=a=b.yaml"}, ParseOutcome::kOk, "a=b.yaml"},
      {{"-f", "-x"}, ParseOutcome::kOk, "-x"},
      {{"run", "-x"}, ParseOutcome::kOk, "etc/action.yaml"},
      {{"-f", "a.yaml", "rest", "-x"}, ParseOutcome::kOk, "a.yaml"},
      {{"--", "-x"}, ParseOutcome::kOk, "etc/action.yaml"},
      {{"-x"}, ParseOutcome::kError, "flag provided but not defined: -x"},
      {{"-f"}, ParseOutcome::kError, "flag needs an argument: -f"},
      {{"-h"}, ParseOutcome::kHelp, ""},
      {{"-help"}, ParseOutcome::kHelp, ""},
      {{"--help"}, ParseOutcome::kHelp, ""},
  };
  for (const auto& c : cases) {
    Options o;
    ParseOutcome got = Parse(c.args, &o);
    EXPECT_EQ(got.kind, c.kind) << testing::PrintToString(c.args);
    if (c.kind == ParseOutcome::kOk) {
      EXPECT_EQ(o.config_file, c.file_or_message);
    }
    if (c.kind == ParseOutcome::kError) {
      EXPECT_EQ(got.message, c.file_or_message);
    }
  }
}

TEST(FlagsTest, UsageText) {
  EXPECT_EQ(Usage("build/action"),
            "Usage of build/action:\n  -f string\n    \tthe config file (default "
            "\"etc/action.yaml\")\n");
}

}  // namespace
}  // namespace cli
