// The command line of "ostrel build": every spelling of its options, the
// help text, usage errors with their messages and status, the summary line
// on standard error (no progress bar off a terminal), the MRT options and
// partial inputs, the output left as it was on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "GzipWrite.hh"
#include "MrtWrite.hh"
#include "OstrelTestUtil.hh"
#include "ostrel/command/Command.hh"
#include "ostrel/database/Database.hh"

namespace {

using namespace Ravek;
using namespace Ravek::Ostrel;
using namespace Ravek::Ostrel::Command;

// Runs the command on a table of argument vectors and checks the status, the start of standard
// error and, where a row names an output, the database itself. An option's value is given apart,
// joined to the letter ("-oFILE") and after "=", before and after the input.
TEST(BuildCommandTest, Arguments)
{
  OstrelTest::TempDir dir;
  OstrelTest::WriteFile(dir / "r.txt", "10.0.0.0\t8\t1\n# skipped\n");
  OstrelTest::WriteFile(dir / "n.json", R"({"1": "ONE - One, US"})");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;  // the file written, empty when none
    std::string err;     // how standard error begins
  };
  const std::string r = dir / "r.txt";
  // dir / name binds tighter than +, so "-o" + dir / "b.db" joins the option to the whole path. In
  // the last row the names file does not exist, and its message has no "build:" in it, unlike
  // those of usage errors.
  const std::vector<Case> cases = {
    {{"build", r, "-o", dir / "a.db"}, 0, dir / "a.db", dir / "a.db: 1 records, 1 skipped lines (the first: " + r + " line 2), 1 IPv4 prefixes, 0 IPv6 prefixes, 1 origin ASes, "},
    {{"build", "-o" + dir / "b.db", r}, 0, dir / "b.db", dir / "b.db: 1 records"},
    {{"build", "--output=" + dir / "c.db", r, "--names", dir / "n.json"}, 0, dir / "c.db", dir / "c.db: 1 records"},
    {{"build", "--output", dir / "d.db", "--names=" + dir / "n.json", "--", r}, 0, dir / "d.db", dir / "d.db: "},
    {{"build", "--help"}, 0, "", ""},
    {{"build", "-h", r}, 0, "", ""},
    {{"build"}, 2, "", "ostrel: build: no input files\nTry 'ostrel build --help'.\n"},
    {{"build", r, "--bogus"}, 2, "", "ostrel: build: unknown option '--bogus'"},
    {{"build", r, "-o"}, 2, "", "ostrel: build: option '-o' needs a file"},
    {{"build", r, "--names="}, 2, "", "ostrel: build: option '--names=' needs a file, not an empty name"},
    {{"build", r, "--names", dir / "missing.json", "-o", dir / "e.db"}, 2, "", "ostrel: " + dir / "missing.json: cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "none");
    std::ostringstream out, err;
    EXPECT_EQ(RunBuildCommand(c.args, "ostrel test", out, err, false), c.status);
    // rfind from position 0 can match at index 0 alone, so this means "begins with". An empty err
    // matches whatever was written; StrictSpellings is where help is held to an empty standard
    // error.
    EXPECT_EQ(err.str().rfind(c.err, 0), 0u) << err.str();
    // Status 0 without an output marks the help rows: the usage goes to standard output even when
    // an input follows "-h".
    if (c.status == 0 && c.output.empty()) {
      EXPECT_EQ(out.str().rfind("Usage: ostrel build [-o FILE] [--names FILE] INPUT...\n", 0), 0u) << out.str();
    }
    if (!c.output.empty()) {
      Database db;
      EXPECT_TRUE(db.Open(c.output) && db.Verify()) << Describe(db.LastFailure());
      // One line, no progress bar off a terminal.
      const std::string text = err.str();
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
      EXPECT_EQ(text.find('\r'), std::string::npos);
    }
  }
  // The names file of this row cannot be opened, so the failed build must leave nothing at its
  // output path.
  EXPECT_FALSE(std::filesystem::exists(dir / "e.db"));
}

// Builds from one small dump under different options, so that the figures of the rows follow from
// the same four records. After them come refused values of --min-peers and an accepted one that no
// prefix reaches.
TEST(BuildCommandTest, MrtOptions)
{
  OstrelTest::TempDir dir;
  using namespace OstrelTest::Mrt;
  const std::string dump = PeerIndexTable({{64500}, {64501}}) +
                           Rib4(0, 0, {{0, RouteAttrs({{kSequence, {64500, 3356}}})}}) +
                           Rib4(0x0a000000, 8, {{0, RouteAttrs({{kSequence, {64500, 1}}})}, {1, RouteAttrs({})}}) +
                           Rib4(0x0b000000, 8, {{1, RouteAttrs({{kSequence, {64501, 2}}})}});
  const std::string d = dir / "d.mrt";
  OstrelTest::WriteFile(d, dump);
  OstrelTest::WriteFile(dir / "cut.mrt", dump.substr(0, dump.size() - 1));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // standard error, or how it begins when ending in "..."
    uint64_t ipv4Prefixes;
  };
  const std::string o = dir / "o.db";
  const std::string cut = dir / "cut.mrt";
  // The cut rows quote byte 171 and the size 52 literally: a change to the length of a record in
  // the dump must be carried into these texts.
  const std::vector<Case> cases = {
    {{"build", "-o", o, d}, 0, o + ": 4 MRT records (4 RIB entries; 1 default route left out), 2 IPv4 prefixes, ...", 2},
    {{"build", "-o", o, "--default-routes", d}, 0, o + ": 4 MRT records (4 RIB entries), 3 IPv4 prefixes, ...", 3},
    {{"build", "-o", o, "--min-peers", "2", d}, 0,
     o + ": 4 MRT records (4 RIB entries; 1 default route and 1 prefix under 2 peers left out), 1 IPv4 prefixes, ...", 1},
    {{"build", "-o", o, "--min-peers=2", "--default-routes", d}, 0,
     o + ": 4 MRT records (4 RIB entries; 2 prefixes under 2 peers left out), ...", 1},
    {{"build", "-o", o, "--keep-partial", cut}, 0,
     "ostrel: warning: " + cut + ": the dump ends inside the record at offset 171 (TABLE_DUMP_V2 "
       "RIB_IPV4_UNICAST): 51 of its 52 bytes are there; it is cut short; the damage begins at byte 171 of the "
       "decompressed dump, after 3 records read whole; those 3 records are kept\n" + o + ": 3 MRT records (3 RIB entries; 1 default route left out), 1 IPv4 prefixes, ...", 1},
    {{"build", "-o", o, cut}, 2, "ostrel: " + cut + ": the dump ends inside the record at offset 171 ...", 0},
    {{"build", "-o", o, d, "--min-peers"}, 2, "ostrel: build: option '--min-peers' needs a number\n...", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
    // The rows share one output path, so a database left by the row before would falsify the check
    // that a file exists exactly when the status is 0.
    std::filesystem::remove(o);
    std::ostringstream out, err;
    EXPECT_EQ(RunBuildCommand(c.args, "ostrel test", out, err, false), c.status);
    const std::string text = err.str();
    if (c.err.ends_with("...")) {
      EXPECT_EQ(text.rfind(c.err.substr(0, c.err.size() - 3), 0), 0u) << text;
    } else {
      EXPECT_EQ(text, c.err);
    }
    EXPECT_EQ(std::filesystem::exists(o), c.status == 0);
    if (c.status == 0) {
      Database db;
      ASSERT_TRUE(db.Open(o)) << Describe(db.LastFailure());
      EXPECT_EQ(db.Family<Ipv4Family>().routes.Size(), c.ipv4Prefixes);
    }
  }
  // Zero, an empty value, letters, signs, trailing text and overflow. 4294967296 is 2^32, one past
  // the 32-bit maximum, and the twenty nines exceed 64 bits as well, so a conversion that wraps
  // round would be noticed.
  for (const std::string bad : {"0", "", "x", "-1", "+2", "2x", "4294967296", "99999999999999999999"}) {
    SCOPED_TRACE(bad);
    std::ostringstream out, err;
    EXPECT_EQ(RunBuildCommand({"build", "-o", o, "--min-peers", bad, d}, "ostrel test", out, err, false), 2);
    EXPECT_EQ(err.str(), "ostrel: build: --min-peers '" + bad +
                           "' is not a number of peers from 1 to 4294967295\nTry 'ostrel build --help'.\n");
  }
  std::ostringstream out, err;
  // The largest value passes the option check, then no prefix reaches it. The status is 2 as for a
  // usage error, but the message has neither "build:" nor the help hint. The default route is
  // counted as such and not among the prefixes with too few peers, though it has too few as well.
  EXPECT_EQ(RunBuildCommand({"build", "-o", o, "--min-peers", "4294967295", d}, "ostrel test", out, err, false), 2);
  EXPECT_EQ(err.str(), "ostrel: no prefixes in the inputs (1 default route and 2 prefixes under 4294967295 peers left out)\n");
}

// RouteViews files with a default route of each family, as "ostrel build"
// takes them: left out unless --default-routes, and said in the summary.
TEST(BuildCommandTest, DefaultRoutesOfRouteViewsFiles)
{
  OstrelTest::TempDir dir;
  OstrelTest::WriteFile(dir / "v4.txt", "0.0.0.0 0 64496\n10.0.0.0 8 64500\n");
  OstrelTest::WriteFile(dir / "v6.txt", ":: 0 64496\n2001:db8:: 32 64500\n");
  OstrelTest::WriteFile(dir / "only.txt", "0.0.0.0 0 64496\n:: 0 64496\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // standard error, or how it begins when ending in "..."
    uint64_t ipv4Prefixes, ipv6Prefixes;
  };
  const std::string o = dir / "o.db";
  const std::string v4 = dir / "v4.txt", v6 = dir / "v6.txt", only = dir / "only.txt";
  // The record count includes the default routes left out: v4 and v6 together give 4 records, 2
  // default routes left out and 1 prefix of each family. The option works before and after the
  // inputs. A file of default routes alone leaves nothing to build from, so it fails unless they
  // are kept.
  const std::vector<Case> cases = {
    {{"build", "-o", o, v4}, 0, o + ": 2 records (1 default route left out), 1 IPv4 prefixes, 0 IPv6 prefixes, ...", 1, 0},
    {{"build", "-o", o, "--default-routes", v4}, 0, o + ": 2 records, 2 IPv4 prefixes, 0 IPv6 prefixes, ...", 2, 0},
    {{"build", "-o", o, v6}, 0, o + ": 2 records (1 default route left out), 0 IPv4 prefixes, 1 IPv6 prefixes, ...", 0, 1},
    {{"build", "-o", o, v6, "--default-routes"}, 0, o + ": 2 records, 0 IPv4 prefixes, 2 IPv6 prefixes, ...", 0, 2},
    {{"build", "-o", o, v4, v6}, 0, o + ": 4 records (2 default routes left out), 1 IPv4 prefixes, 1 IPv6 prefixes, ...", 1, 1},
    {{"build", "-o", o, "--default-routes", v4, v6}, 0, o + ": 4 records, 2 IPv4 prefixes, 2 IPv6 prefixes, ...", 2, 2},
    {{"build", "-o", o, only}, 2, "ostrel: no prefixes in the inputs (2 default routes left out)\n", 0, 0},
    {{"build", "-o", o, "--default-routes", only}, 0, o + ": 2 records, 1 IPv4 prefixes, 1 IPv6 prefixes, ...", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::filesystem::remove(o);
    std::ostringstream out, err;
    EXPECT_EQ(RunBuildCommand(c.args, "ostrel test", out, err, false), c.status);
    const std::string text = err.str();
    if (c.err.ends_with("...")) {
      EXPECT_EQ(text.rfind(c.err.substr(0, c.err.size() - 3), 0), 0u) << text;
    } else {
      EXPECT_EQ(text, c.err);
    }
    EXPECT_EQ(std::filesystem::exists(o), c.status == 0);
    if (c.status == 0) {
      Database db;
      ASSERT_TRUE(db.Open(o)) << Describe(db.LastFailure());
      // The counts are read back from the database, so a summary that disagrees with the stored
      // routes is noticed.
      EXPECT_EQ(db.Family<Ipv4Family>().routes.Size(), c.ipv4Prefixes);
      EXPECT_EQ(db.Family<Ipv6Family>().routes.Size(), c.ipv6Prefixes);
    }
  }
}

// A plain RouteViews input whose last line has no newline builds, with one
// warning line before the summary; compressed, the same text builds
// without one. A damaged input is refused even with --keep-partial.
TEST(BuildCommandTest, WarningsAndRefusalsOfInputs)
{
  OstrelTest::TempDir dir;
  // The last line ends in "1", which may be a whole AS number or the start of a longer one. It
  // parses either way, so both lines count as records.
  const std::string text = "5.32.160.0\t21\t15836\n5.32.168.0\t21\t1";
  const std::string plain = dir / "cut.txt";
  const std::string gz = dir / "cut.txt.gz";
  const std::string o = dir / "o.db";
  OstrelTest::WriteFile(plain, text);
  OstrelTest::WriteFile(gz, OstrelTest::Gzip(text));
  std::string flipped = OstrelTest::Gzip(text + "\n");
  // A gzip member ends in the CRC-32 and then the data length, four bytes each, so size - 8 is the
  // first CRC byte. Flipping one bit there leaves the compressed data intact and makes the check
  // fail.
  flipped[flipped.size() - 8] = static_cast<char>(flipped[flipped.size() - 8] ^ 1);  // the CRC-32
  OstrelTest::WriteFile(dir / "crc.txt.gz", flipped);
  {
    std::ostringstream out, err;
    EXPECT_EQ(RunBuildCommand({"build", "-o", o, plain}, "ostrel test", out, err, false), 0);
    const std::string warning = "ostrel: warning: " + plain + ": the last line has no newline: the file may be cut\n";
    // Joining the warning to the start of the summary also checks their order and that nothing
    // stands between them.
    EXPECT_EQ(err.str().rfind(warning + o + ": 2 records, 2 IPv4 prefixes, ", 0), 0u) << err.str();
  }
  {
    std::ostringstream out, err;
    EXPECT_EQ(RunBuildCommand({"build", "-o", o, gz}, "ostrel test", out, err, false), 0);
    EXPECT_EQ(err.str().rfind(o + ": 2 records, 2 IPv4 prefixes, ", 0), 0u) << err.str();
  }
  // Both builds above left a database, which must go before the refusals are checked for writing
  // none.
  std::filesystem::remove(o);
  for (bool keep : {false, true}) {
    std::ostringstream out, err;
    std::vector<std::string> args = {"build", "-o", o, dir / "crc.txt.gz"};
    if (keep)
      args.push_back("--keep-partial");
    EXPECT_EQ(RunBuildCommand(args, "ostrel test", out, err, false), 2);
    // size - 4 is the position just after the four CRC bytes, with the length field still to come.
    const std::string message = "ostrel: " + dir / "crc.txt.gz" + ": damaged at offset " +
                                std::to_string(flipped.size() - 4) + ": gzip member 1 is damaged (incorrect data check)";
    EXPECT_EQ(err.str(), message +
                             (keep ? "; it is damaged, not cut short, so nothing of it is kept, even when keeping "
                                     "partial inputs\n"
                                   : "\n"));
    EXPECT_FALSE(std::filesystem::exists(o));
  }
}

// Build's command line is read strictly: a long name spelled whole, a
// letter alone in its argument, none of the global options nor another
// subcommand's, each fault said with the argument as given and the first
// one in the order given.
TEST(BuildCommandTest, StrictSpellings)
{
  const std::string tryHelp = "\nTry 'ostrel build --help'.\n";
  // "--out" is refused though it is the start of "--output", and as the last argument it is
  // unknown rather than short of a value. The two rows with a bad --min-peers and an empty -o swap
  // their order to show that the earlier fault is the one reported; "--bogus -h" shows that help
  // does not hide a fault before it.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
    {{"build", "--out", "a.db", "r.txt"}, "unknown option '--out'"},
    {{"build", "--out=a.db", "r.txt"}, "unknown option '--out=a.db'"},
    {{"build", "--he"}, "unknown option '--he'"},
    {{"build", "--help=1"}, "unknown option '--help=1'"},
    {{"build", "--default-routes=1", "r.txt"}, "unknown option '--default-routes=1'"},
    {{"build", "-hx"}, "unknown option '-hx'"},
    {{"build", "-xh"}, "unknown option '-xh'"},
    {{"build", "---x", "r.txt"}, "unknown option '---x'"},
    {{"build", "-d", "x", "r.txt"}, "unknown option '-d'"},
    {{"build", "--json", "r.txt"}, "unknown option '--json'"},
    {{"build", "--catalogue", "x", "r.txt"}, "unknown option '--catalogue'"},
    {{"build", "-A", "r.txt"}, "unknown option '-A'"},
    {{"build", "--bogus", "-h"}, "unknown option '--bogus'"},
    {{"build", "--out"}, "unknown option '--out'"},
    {{"build", "--output"}, "option '--output' needs a file"},
    {{"build", "--names"}, "option '--names' needs a file"},
    {{"build", "-o", "", "r.txt"}, "option '-o' needs a file, not an empty name"},
    {{"build", "--names", "", "r.txt"}, "option '--names' needs a file, not an empty name"},
    {{"build", "--output=", "r.txt"}, "option '--output=' needs a file, not an empty name"},
    {{"build", "--min-peers=", "r.txt"}, "--min-peers '' is not a number of peers from 1 to 4294967295"},
    {{"build", "--min-peers", "x", "-o", "", "r.txt"}, "--min-peers 'x' is not a number of peers from 1 to 4294967295"},
    {{"build", "-o", "", "--min-peers", "x", "r.txt"}, "option '-o' needs a file, not an empty name"},
    {{"build", "--"}, "no input files"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::ostringstream out, err;
    EXPECT_EQ(RunBuildCommand(args, "ostrel test", out, err, false), kError);
    // The whole text is compared, so a second fault reported after the first would fail the row.
    EXPECT_EQ(err.str(), "ostrel: build: " + message + tryHelp);
    EXPECT_EQ(out.str(), "");
  }
  // Help takes effect where it is reached: an unknown option after it goes unreported, and valid
  // options or inputs before it do not prevent it.
  const std::vector<std::vector<std::string>> helps = {
    {"build", "-h", "--bogus"}, {"build", "-o", "a.db", "-h"}, {"build", "r.txt", "--help"}};
  for (const std::vector<std::string>& args : helps) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::ostringstream out, err;
    EXPECT_EQ(RunBuildCommand(args, "ostrel test", out, err, false), kOk);
    EXPECT_EQ(out.str(), kBuildCommand.usage);
    EXPECT_EQ(err.str(), "");
  }
}

// What the reader hands to build: its options in the order given, each
// value as given, and the arguments in order, "-" and those after "--"
// among them; a value may begin with '-'.
TEST(BuildCommandTest, CommandLineAsRead)
{
  // The first "--" is the value of the "-o" before it, so it does not end the options and
  // --keep-partial is still read as one. The second "--" ends them, which makes "-h", "--bogus"
  // and the empty word plain arguments.
  std::vector<std::string> words = {"build", "a", "-oX", "--names=n", "-", "--min-peers", "007", "--default-routes",
                                    "-o", "--", "b", "--keep-partial", "--", "-h", "--bogus", ""};
  // The pointers refer into the strings of words, which must not be changed or moved while argv is
  // in use.
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  GlobalOptions global;
  CommandLine line;
  int status = -1;
  std::ostringstream out, err;
  ASSERT_TRUE(ReadCommandLine(kBuildCommand, global, static_cast<int>(words.size()), argv.data(), out, err, line,
                              status))
    << err.str();
  EXPECT_EQ(out.str() + err.str(), "");
  EXPECT_EQ(line.args, (std::vector<std::string>{"a", "-", "b", "-h", "--bogus", ""}));
  std::vector<std::string> values;
  // A repeated option is not merged: -o gives both "0=X" and "0=--". "007" is still text at this
  // stage, and an option that takes no value has an empty one, as in "3=".
  for (const OptionValue& o : line.options)
    values.push_back(std::to_string(o.id) + "=" + o.value);
  // Their ids: output 0, names 1, min-peers 2, default-routes 3, keep-partial 4.
  EXPECT_EQ(values, (std::vector<std::string>{"0=X", "1=n", "2=007", "3=", "0=--", "4="}));
}

}  // namespace
