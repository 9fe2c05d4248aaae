// The shared parts of the command line: the command nearest a slip, and the
// help text that "ostrel help COMMAND" and "ostrel COMMAND --help" share.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/command/Command.hh"

namespace {

using namespace Ravek::Ostrel::Command;

TEST(CommandTest, NearestCommandToASlip)
{
  const std::vector<std::pair<std::string, std::string>> cases = {
    {"lokup", "lookup"},   {"lookpu", "lookup"}, {"looku", "lookup"},  {"lookupp", "lookup"},
    {"pflst", "pflist"},   {"pf-list", "pflist"}, {"prefix", "prefixes"}, {"stat", "stats"},
    {"dmp", "dump"},       {"chek", "check"},    {"hepl", ""},         {"hlp", "help"},
    {"buidl", "build"},    {"exprot", "export"}, {"frobnicate", ""},   {"x", ""},
    {"lookupxyz", ""},     {"", ""},
  };
  for (const auto& [slip, want] : cases) {
    const Subcommand* nearest = NearestSubcommand(slip);
    EXPECT_EQ(nearest == nullptr ? std::string() : std::string(nearest->name), want) << slip;
  }
}

TEST(CommandTest, HelpTextIsTheUsageThenTheMoreHelp)
{
  EXPECT_EQ(HelpText(kLookupCommand), std::string(kLookupCommand.usage));
  EXPECT_EQ(HelpText(kPflistCommand), std::string(kPflistCommand.usage) + "\n" + kPflistCommand.moreHelp());
  EXPECT_EQ(FindSubcommand("help"), &kHelpCommand);
  EXPECT_EQ(FindSubcommand("build"), &kBuildCommand);
}

}  // namespace
