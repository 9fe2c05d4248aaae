#include "ostrel/command/Command.hh"

#include <errno.h>
#include <getopt.h>
#include <sys/stat.h>

#include <cstring>
#include <iostream>

#include "ostrel/queries/Output.hh"
#include "ostrel/queries/QueryEngine.hh"
#include "ostrel/queries/Reports.hh"

namespace Ravek::Ostrel::Command {

namespace {

const Subcommand* const kSubcommands[] = {
  &kLookupCommand, &kPrefixesCommand, &kPflistCommand, &kDumpCommand,
  &kStatsCommand,  &kCheckCommand,    &kExportCommand,
};

bool Exists(const std::string& path)
{
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// getopt_long's values for the long options without a letter: --json, then
// the subcommands' own from kFirstOwnCode on, one per long name.
constexpr int kJsonCode = 1000;
constexpr int kFirstOwnCode = 1001;

// What getopt_long reads for any subcommand: the options every subcommand
// takes, then the own options of each subcommand in the order of
// kSubcommands, each name once (--format is pflist's and export's). The
// order is the one getopt_long lists for an ambiguous abbreviation.
class OptionTable {
public:
  OptionTable()
  {
    _long = {
      {"db", required_argument, nullptr, 'd'},
      {"ipv4-db", required_argument, nullptr, 'i'},
      {"as-db", required_argument, nullptr, 'a'},
      {"json", no_argument, nullptr, kJsonCode},
      {"help", no_argument, nullptr, 'h'},
    };
    _short = "d:i:a:h";
    for (const Subcommand* command : kSubcommands) {
      for (const CommandOption& o : command->options) {
        if (o.letter != 0 && _short.find(o.letter) == std::string::npos)
          _short += std::string(1, o.letter) + (o.takesValue ? ":" : "");
        if (o.name != nullptr && LongCode(o.name) == 0) {
          const int code = o.letter != 0 ? o.letter : kFirstOwnCode + static_cast<int>(_ownNames.size());
          if (o.letter == 0)
            _ownNames.push_back(o.name);
          _long.push_back({o.name, o.takesValue ? required_argument : no_argument, nullptr, code});
        }
      }
    }
    _long.push_back({nullptr, 0, nullptr, 0});
  }

  const char* Short() const { return _short.c_str(); }
  const option* Long() const { return _long.data(); }

  // The option of options that getopt_long's value opt stands for, or
  // nullptr.
  const CommandOption* Find(std::span<const CommandOption> options, int opt) const
  {
    for (const CommandOption& o : options) {
      if (o.letter != 0 ? opt == o.letter
                        : opt >= kFirstOwnCode && static_cast<size_t>(opt - kFirstOwnCode) < _ownNames.size() &&
                            std::strcmp(o.name, _ownNames[opt - kFirstOwnCode]) == 0)
        return &o;
    }
    return nullptr;
  }

private:
  int LongCode(const char* name) const
  {
    for (const option& o : _long)
      if (std::strcmp(o.name, name) == 0)
        return o.val;
    return 0;
  }

  std::vector<option> _long;
  std::string _short;
  std::vector<const char*> _ownNames;  // the long names without a letter, from kFirstOwnCode on
};

// "pflist", or for an option of several subcommands "pflist (and export)".
std::string Owners(const OptionTable& table, int opt, const CommandOption*& first)
{
  std::string owners;
  std::string others;
  first = nullptr;
  for (const Subcommand* command : kSubcommands) {
    const CommandOption* o = table.Find(command->options, opt);
    if (o == nullptr)
      continue;
    if (first == nullptr) {
      first = o;
      owners = command->name;
    } else {
      others += (others.empty() ? "" : ", ") + std::string(command->name);
    }
  }
  return others.empty() ? owners : owners + " (and " + others + ")";
}

}  // namespace

void Error(const std::string& message)
{
  std::cerr << "ostrel: " << message << '\n';
}

bool CloseOutput(OutputBuffer& out)
{
  if (out.Flush())
    return true;
  if (!out.BrokenPipe())
    Error(std::string("writing standard output: ") + std::strerror(out.ErrorNumber()));
  return false;
}

bool OpenSource(const GlobalOptions& opts, unsigned need, QueryEngine& engine)
{
  const bool coalesced = !opts.ipv4Db.empty() || !opts.asDb.empty();
  if (!opts.db.empty() && coalesced) {
    Error("-d names an Ostrel database, -i and -a mkostreldb's files: give one or the other");
    return false;
  }
  std::string ipv4Db = opts.ipv4Db.empty() ? kDefaultIpv4Db : opts.ipv4Db;
  std::string asDb = opts.asDb.empty() ? kDefaultAsDb : opts.asDb;
  bool useDb = !opts.db.empty();
  if (!useDb && !coalesced) {
    const bool needAs = need & QueryEngine::kNeedAsTable;
    if (Exists(kDefaultDb)) {
      useDb = true;
    } else if (!(needAs ? Exists(asDb) : Exists(ipv4Db))) {
      Error(std::string("no database: neither '") + kDefaultDb + "' nor '" + (needAs ? asDb : ipv4Db) +
            "' is here (build one with 'ostrel build FILE')");
      return false;
    }
  }
  if (useDb) {
    if (!engine.OpenDatabase(opts.db.empty() ? kDefaultDb : opts.db, opts.verify)) {
      Error(engine.Error());
      return false;
    }
    return true;
  }
  if (opts.verify) {
    Error("--verify: " + (need & QueryEngine::kNeedAsTable ? asDb : ipv4Db) +
          " is mkostreldb's coalesced table, which carries no checksums (use an Ostrel database)");
    return false;
  }
  if (!engine.OpenCoalescedFiles(ipv4Db, asDb, need)) {
    Error(engine.Error());
    return false;
  }
  return true;
}

bool ParseAsArguments(const std::vector<std::string>& args, std::vector<uint32_t>& numbers)
{
  for (size_t i = 0; i < args.size(); ++i) {
    uint32_t as;
    if (!ParseAsArgument(args[i], as)) {
      std::string shown;
      AppendEscapedText(shown, args[i]);
      Error("argument " + std::to_string(i + 1) + ": malformed AS number '" + shown + "'");
      return false;
    }
    numbers.push_back(as);
  }
  return true;
}

bool Given(const std::vector<OptionValue>& options, int id)
{
  for (const OptionValue& o : options)
    if (o.id == id)
      return true;
  return false;
}

std::string LastValue(const std::vector<OptionValue>& options, int id)
{
  std::string value;
  for (const OptionValue& o : options)
    if (o.id == id)
      value = o.value;
  return value;
}

const Subcommand* FindSubcommand(const std::string& command)
{
  for (const Subcommand* known : kSubcommands)
    if (command == known->name)
      return known;
  return nullptr;
}

bool FileOption(const char* option, std::string& field)
{
  if (*optarg == '\0') {
    Error(std::string("option '") + option + "' needs a file, not an empty name");
    return false;
  }
  field = optarg;
  return true;
}

int RunSubcommand(const Subcommand& command, GlobalOptions& global, int argc, char* argv[])
{
  const OptionTable table;
  std::vector<OptionValue> values;
  optind = 0;  // restart scanning (glibc: 0 also resets its state)
  int opt;
  while ((opt = getopt_long(argc, argv, table.Short(), table.Long(), nullptr)) != -1) {
    switch (opt) {
      case 'd': if (!FileOption("-d", global.db)) return kError; continue;
      case 'i': if (!FileOption("-i", global.ipv4Db)) return kError; continue;
      case 'a': if (!FileOption("-a", global.asDb)) return kError; continue;
      case kJsonCode: global.json = true; continue;
      case 'h':
        std::cout << command.usage;
        if (command.moreHelp != nullptr)
          std::cout << '\n' << command.moreHelp();
        return kOk;
      default: break;
    }
    if (const CommandOption* own = table.Find(command.options, opt)) {
      values.push_back({own->id, own->takesValue ? optarg : ""});
      continue;
    }
    const CommandOption* first;
    const std::string owners = Owners(table, opt, first);
    if (first != nullptr) {
      Error(std::string(command.name) + ": " +
            (first->letter != 0 ? std::string("-") + first->letter : std::string("--") + first->name) +
            " belongs to " + owners);
      return kError;
    }
    std::cerr << "Try 'ostrel " << command.name << " --help'.\n";
    return kError;
  }
  const std::vector<std::string> args(argv + optind, argv + argc);
  if (!args.empty() && !command.takesArguments) {
    Error(std::string(command.name) + ": unexpected argument '" + args[0] + "'");
    return kError;
  }
  return command.run(global, values, args);
}

}  // namespace Ravek::Ostrel::Command
