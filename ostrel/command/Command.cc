#include "ostrel/command/Command.hh"

#include <errno.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <vector>

#include "ostrel/inputs/VrpReader.hh"
#include "ostrel/queries/DatedLookup.hh"
#include "ostrel/queries/Output.hh"
#include "ostrel/queries/QueryEngine.hh"
#include "ostrel/queries/Reports.hh"

#ifndef OSTREL_VERSION
#define OSTREL_VERSION "0"
#endif

namespace Ravek::Ostrel::Command {

const char* const kTool = "ostrel " OSTREL_VERSION;

namespace {

const Subcommand* const kSubcommands[] = {
  &kLookupCommand, &kPrefixesCommand, &kPflistCommand, &kDumpCommand,
  &kStatsCommand,  &kCheckCommand,    &kExportCommand, &kRpkiCommand,
  &kAnnotateCommand,
  &kServeCommand,  &kDatesCommand,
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

// What getopt_long reads for a subcommand. For all but a strict one: the
// options every subcommand takes, then the own options of each subcommand
// in the order of kSubcommands, each name once (--format is pflist's and
// export's); the order is the one getopt_long lists for an ambiguous
// abbreviation. For a strict one: -h/--help and its own options, in order
// ("-" first: each argument returned where it stands; ":" then: getopt_long
// says nothing, the reader does).
class OptionTable {
public:
  explicit OptionTable(const Subcommand& command)
  {
    _long = {{"help", no_argument, nullptr, 'h'}};
    _short = command.strict ? "-:h" : "h";
    if (command.strict) {
      Add(command);
    } else {
      _long.insert(_long.begin(), {
        {"db", required_argument, nullptr, 'd'},
        {"ipv4-db", required_argument, nullptr, 'i'},
        {"as-db", required_argument, nullptr, 'a'},
        {"json", no_argument, nullptr, kJsonCode},
      });
      _short = "d:i:a:h";
      // The command's own options first: a name that two commands spell
      // alike takes a value as the command run takes it (pflist --rpki
      // MODE, lookup --rpki); the others are known for the messages.
      Add(command);
      for (const Subcommand* known : kSubcommands)
        Add(*known);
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
  void Add(const Subcommand& command)
  {
    for (const CommandOption& o : command.options) {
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

// Whether arg spells the option whole, as a strict reader takes it: "-L" or
// "--NAME", and for one that takes a value also "-LVALUE" or "--NAME=VALUE".
bool SpelledWhole(const std::string& arg, char letter, const char* name, bool takesValue)
{
  if (letter != 0 && arg.size() >= 2 && arg[0] == '-' && arg[1] == letter)
    return arg.size() == 2 || takesValue;
  if (name == nullptr || arg.rfind("--", 0) != 0 || arg.compare(2, std::strlen(name), name) != 0)
    return false;
  const size_t end = 2 + std::strlen(name);
  return arg.size() == end || (takesValue && arg[end] == '=');
}

// What the value of an option is, in "option '-o' needs a file".
const char* ValueNoun(OptionValueKind kind)
{
  switch (kind) {
    case OptionValueKind::kFile: return "a file";
    case OptionValueKind::kNumber: return "a number";
    case OptionValueKind::kText: break;
  }
  return "a value";
}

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

const Database* DatabaseWithVrps(const QueryEngine& engine, const std::string& prefix)
{
  const Database* db = engine.Source() == QuerySource::Database ? engine.GetDatabase() : nullptr;
  if (db != nullptr && db->HasVrps())
    return db;
  Error(prefix + ": " + engine.SourceName() +
        " holds no VRPs; build the database with them: ostrel build --vrps FILE ... INPUT ...");
  return nullptr;
}

bool CloseOutput(OutputBuffer& out)
{
  if (out.Flush())
    return true;
  if (!out.BrokenPipe())
    Error(std::string("writing standard output: ") + std::strerror(out.ErrorNumber()));
  return false;
}

bool OpenAtDate(const QueryEngine& engine, const std::string& value, bool exact, DatedTables& at)
{
  uint32_t date = 0;
  if (!value.empty() && !ParseVrpDate(value, date)) {
    Error("--at '" + value + "' is not a date YYYY-MM-DD or YYYYMMDD");
    return false;
  }
  const Database* db = engine.GetDatabase();
  std::string error;
  if (db == nullptr) {
    Error("--at: " + engine.SourceName() + " holds mkostreldb's coalesced prefixes, of no date: give an Ostrel "
          "database (-d)");
    return false;
  }
  if (!DatedTables::Resolve(*db, engine.SourceName(), date, exact, at, error)) {
    Error("--at: " + error);
    return false;
  }
  return true;
}

namespace {

// Which source the options name for need: true with dbPath set for the
// Ostrel database, or empty for the coalesced files (ipv4Db, asDb); false
// after saying why there is none.
bool ChooseSource(const GlobalOptions& opts, unsigned need, std::string& dbPath, std::string& ipv4Db, std::string& asDb)
{
  const bool coalesced = !opts.ipv4Db.empty() || !opts.asDb.empty();
  if (!opts.db.empty() && coalesced) {
    Error("-d names an Ostrel database, -i and -a mkostreldb's files: give one or the other");
    return false;
  }
  ipv4Db = opts.ipv4Db.empty() ? kDefaultIpv4Db : opts.ipv4Db;
  asDb = opts.asDb.empty() ? kDefaultAsDb : opts.asDb;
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
  dbPath = useDb ? (opts.db.empty() ? kDefaultDb : opts.db) : "";
  if (useDb || !opts.verify)
    return true;
  Error("--verify: " + (need & QueryEngine::kNeedAsTable ? asDb : ipv4Db) +
        " is mkostreldb's coalesced table, which carries no checksums (use an Ostrel database)");
  return false;
}

// The reloader SIGHUP asks to reload, and the action of SIGHUP before
// (SIG_IGN under nohup), put back when the source goes.
std::atomic<DatabaseReloader*> gHangupReloader{nullptr};
struct sigaction gHangupBefore {};
static_assert(std::atomic<DatabaseReloader*>::is_always_lock_free);

extern "C" void OnHangup(int)
{
  if (DatabaseReloader* reloader = gHangupReloader.load(std::memory_order_relaxed))
    reloader->RequestReload();
}

}  // namespace

bool OpenSource(const GlobalOptions& opts, unsigned need, QueryEngine& engine)
{
  std::string dbPath, ipv4Db, asDb;
  if (!ChooseSource(opts, need, dbPath, ipv4Db, asDb))
    return false;
  const bool opened =
    dbPath.empty() ? engine.OpenCoalescedFiles(ipv4Db, asDb, need) : engine.OpenDatabase(dbPath, opts.verify);
  if (!opened)
    Error(Describe(engine.LastFailure()));
  return opened;
}

bool OpenStreamSource(const GlobalOptions& opts, unsigned need, bool reload, StreamSource& source)
{
  std::string dbPath, ipv4Db, asDb;
  if (!ChooseSource(opts, need, dbPath, ipv4Db, asDb))
    return false;
  if (dbPath.empty() || !reload) {
    auto engine = std::make_shared<QueryEngine>();
    const bool opened = dbPath.empty() ? engine->OpenCoalescedFiles(ipv4Db, asDb, need)
                                       : engine->OpenDatabase(dbPath, opts.verify);
    if (!opened) {
      Error(Describe(engine->LastFailure()));
      return false;
    }
    source.bulk = {std::move(engine), nullptr};
    return true;
  }
  source.reloader = std::make_unique<DatabaseReloader>(dbPath, opts.verify);
  if (!source.reloader->Open()) {
    Error(Describe(source.reloader->LastFailure()));
    return false;
  }
  source.bulk = {nullptr, source.reloader.get()};
  // SIGHUP asks for a reload from now on; without the handler it would end
  // the run. The handler only sets a flag, read between blocks.
  gHangupReloader.store(source.reloader.get(), std::memory_order_relaxed);
  struct sigaction hangup {};
  hangup.sa_handler = OnHangup;
  sigemptyset(&hangup.sa_mask);
  hangup.sa_flags = SA_RESTART;
  ::sigaction(SIGHUP, &hangup, &gHangupBefore);
  return true;
}

StreamSource::~StreamSource()
{
  if (reloader) {
    ::sigaction(SIGHUP, &gHangupBefore, nullptr);
    gHangupReloader.store(nullptr, std::memory_order_relaxed);
  }
}

void WarnRefused(const Failure& failure)
{
  Error("warning: " + Describe(failure) + "; not reloaded: the file opened before answers on");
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
  if (command == kBuildCommand.name)
    return &kBuildCommand;
  if (command == kHelpCommand.name)
    return &kHelpCommand;
  for (const Subcommand* known : kSubcommands)
    if (command == known->name)
      return known;
  return nullptr;
}

const Subcommand* NearestSubcommand(const std::string& command)
{
  // Levenshtein distance, one row at a time; names and slips are short.
  const auto distance = [](const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
      row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= b.size(); ++j) {
        const size_t above = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
        diagonal = above;
      }
    }
    return row[b.size()];
  };
  const Subcommand* nearest = nullptr;
  size_t best = SIZE_MAX;
  const auto consider = [&](const Subcommand* known) {
    const std::string name = known->name;
    const size_t d = distance(command, name);
    if (d < best && d <= (name.size() <= 4 ? 1u : 2u)) {
      best = d;
      nearest = known;
    }
  };
  consider(&kBuildCommand);
  for (const Subcommand* known : kSubcommands)
    consider(known);
  consider(&kHelpCommand);
  return nearest;
}

int UnknownCommand(const std::string& command)
{
  std::string shown;
  AppendEscapedText(shown, command);
  const Subcommand* nearest = NearestSubcommand(command);
  Error("unknown command '" + shown + "'" +
        (nearest != nullptr ? std::string("; did you mean '") + nearest->name + "'?" : " (see 'ostrel --help')"));
  return kError;
}

std::string HelpText(const Subcommand& command)
{
  std::string text = command.usage;
  if (command.moreHelp != nullptr)
    text.append("\n").append(command.moreHelp());
  return text;
}

bool FileOption(const char* option, std::string& field)
{
  if (*optarg == '\0') {
    Error(std::string("option '") + option + "' needs a file, not an empty name");
    return false;
  }
  if (!field.empty()) {
    std::string first, second;
    AppendEscapedText(first, field);
    AppendEscapedText(second, optarg);
    Error(std::string("option '") + option + "' given twice ('" + first + "', then '" + second + "')");
    return false;
  }
  field = optarg;
  return true;
}

int UsageFault(const Subcommand& command, std::ostream& err, const std::string& message)
{
  err << "ostrel: " << command.name << ": " << message << "\nTry 'ostrel " << command.name << " --help'.\n";
  return kError;
}

bool ReadCommandLine(const Subcommand& command, GlobalOptions& global, int argc, char* argv[], std::ostream& out,
                     std::ostream& err, CommandLine& line, int& status)
{
  const OptionTable table(command);
  line = {};
  status = kError;
  optind = 0;  // restart scanning (glibc: 0 also resets its state)
  for (;;) {
    // The argument getopt_long reads next (optind 0 stands for 1): read
    // strictly, in order, an option always at the start of one.
    const int next = std::max(optind, 1);
    const std::string arg = next < argc ? argv[next] : "";
    const int opt = getopt_long(argc, argv, table.Short(), table.Long(), nullptr);
    if (opt == -1)
      break;
    if (opt == 1) {  // an argument, strictly read
      line.args.emplace_back(optarg);
      continue;
    }
    if (opt == 'h' && (!command.strict || SpelledWhole(arg, 'h', "help", false))) {
      out << HelpText(command);
      status = kOk;
      return false;
    }
    if (command.strict) {
      const CommandOption* own = opt == '?' ? nullptr : table.Find(command.options, opt == ':' ? optopt : opt);
      if (own == nullptr || !SpelledWhole(arg, own->letter, own->name, own->takesValue)) {
        UsageFault(command, err, "unknown option '" + arg + "'");
        return false;
      }
      if (opt == ':') {
        UsageFault(command, err, "option '" + arg + "' needs " + ValueNoun(own->value));
        return false;
      }
      const std::string value = own->takesValue ? optarg : "";
      std::string fault;
      if (own->value == OptionValueKind::kFile && value.empty())
        fault = "option '" + arg + "' needs a file, not an empty name";
      else if (own->takesValue && command.checkValue != nullptr)
        fault = command.checkValue(own->id, value);
      if (!fault.empty()) {
        UsageFault(command, err, fault);
        return false;
      }
      line.options.push_back({own->id, value});
      continue;
    }
    switch (opt) {
      case 'd': if (!FileOption("-d", global.db)) return false; continue;
      case 'i': if (!FileOption("-i", global.ipv4Db)) return false; continue;
      case 'a': if (!FileOption("-a", global.asDb)) return false; continue;
      case kJsonCode: global.json = true; continue;
      default: break;
    }
    if (const CommandOption* own = table.Find(command.options, opt)) {
      line.options.push_back({own->id, own->takesValue ? optarg : ""});
      continue;
    }
    const CommandOption* first;
    const std::string owners = Owners(table, opt, first);
    if (first != nullptr) {
      err << "ostrel: " << command.name << ": "
          << (first->letter != 0 ? std::string("-") + first->letter : std::string("--") + first->name)
          << " belongs to " << owners << '\n';
      return false;
    }
    err << "Try 'ostrel " << command.name << " --help'.\n";
    return false;
  }
  line.args.insert(line.args.end(), argv + optind, argv + argc);
  if (!line.args.empty() && !command.takesArguments) {
    err << "ostrel: " << command.name << ": unexpected argument '" << line.args[0] << "'\n";
    return false;
  }
  return true;
}

int RunSubcommand(const Subcommand& command, GlobalOptions& global, int argc, char* argv[])
{
  CommandLine line;
  int status;
  if (!ReadCommandLine(command, global, argc, argv, std::cout, std::cerr, line, status))
    return status;
  return command.run(global, line.options, line.args);
}

}  // namespace Ravek::Ostrel::Command
