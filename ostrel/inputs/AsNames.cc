#include "ostrel/inputs/AsNames.hh"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "libRavek/RavekCatalogueReader.hh"
#include "libRavek/RavekJsonMembers.hh"
#include "libRavek/RavekCompressedText.hh"
#include "libRavek/RavekDecimal.hh"

namespace Ravek::Ostrel {

namespace {

bool IsCountryCode(std::string_view text)
{
  return text.size() == 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
}

// The names in ascending order, the last of each number kept. The sort is
// stable, so the entries of one number keep the file's order.
void SortKeepingLast(AsNames& names)
{
  std::stable_sort(names.begin(), names.end(),
                   [](const AsNameEntry& a, const AsNameEntry& b) { return a.number < b.number; });
  auto out = names.begin();
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (std::next(it) != names.end() && std::next(it)->number == it->number)
      continue;
    if (out != it)
      *out = std::move(*it);
    ++out;
  }
  names.erase(out, names.end());
}

// A JSON text is read as a stream of blocks, never held whole, and every
// piece of it that the parser or the reader keeps is bounded: a string or a
// number (a token the parser holds whole) of at most kMaxToken bytes, at
// most kMaxDepth nested arrays and objects, and one entry per AS number of a
// catalogue however often its records repeat one. So a file of a few
// megabytes that inflates to gigabytes of blanks, one huge string or
// millions of copies of a record is read in a few megabytes of memory, or
// refused.
constexpr size_t kMaxToken = size_t{1} << 20;
constexpr unsigned kMaxDepth = 64;

// The next block of text (false at its end); blocks are never empty and stay
// valid until the next call.
using TextBlocks = std::function<bool(const char*&, size_t&)>;

// The bytes of a text for the JSON parser, one at a time, with the length of
// the token each is part of. A token longer than kMaxToken ends the text
// there, so that the parser stops with a syntax error, which the reader
// turns into its own reason (Overlong).
class JsonBytes {
public:
  explicit JsonBytes(const TextBlocks& blocks) : _blocks(blocks) {}

  bool AtEnd()
  {
    if (_at == _size && !_overlong && _blocks(_data, _size))
      _at = 0;
    return _at == _size || _overlong;
  }
  const char& Current() const { return _data[_at]; }
  void Advance()
  {
    Watch(_data[_at]);
    ++_at;
    ++_offset;
  }

  bool Overlong() const { return _overlong; }
  uint64_t TokenStart() const { return _tokenStart; }

private:
  // Counts the bytes the parser holds as one token: from the start of a
  // string (with its escapes) or of a number or literal to the start of the
  // next one, blanks and punctuation in between included (the parser keeps
  // them with the token before for its messages).
  void Watch(char c)
  {
    if (_inString) {
      if (_escape)
        _escape = false;
      else if (c == '\\')
        _escape = true;
      else if (c == '"')
        _inString = false;
    } else if (c == '"') {
      Start();
      _inString = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '{' || c == '}' || c == '[' || c == ']' ||
               c == ',' || c == ':') {
      _inScalar = false;
    } else if (!_inScalar) {
      Start();
      _inScalar = true;
    }
    if (++_token > kMaxToken)
      _overlong = true;
  }
  void Start()
  {
    _token = 0;
    _tokenStart = _offset;
  }

  const TextBlocks& _blocks;
  const char* _data = nullptr;
  size_t _size = 0;
  size_t _at = 0;
  uint64_t _offset = 0;
  uint64_t _tokenStart = 0;
  size_t _token = 0;
  bool _inString = false;
  bool _escape = false;
  bool _inScalar = false;
  bool _overlong = false;
};

// JsonBytes as the input iterator the parser reads through; a default
// iterator is the end.
class JsonByteIterator {
public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  JsonByteIterator() = default;
  explicit JsonByteIterator(JsonBytes& bytes) : _bytes(&bytes) {}

  reference operator*() const { return _bytes->Current(); }
  JsonByteIterator& operator++()
  {
    _bytes->Advance();
    return *this;
  }
  // Only ever compared with the end.
  bool operator==(const JsonByteIterator& other) const { return AtEnd() == other.AtEnd(); }

private:
  bool AtEnd() const { return _bytes == nullptr || _bytes->AtEnd(); }

  JsonBytes* _bytes = nullptr;
};

// The text of a file as TextBlocks: a thread of its own decodes the file
// (ReadCompressedText hands its text on rather than being asked for it) and
// hands each block to the reader, one block ahead at most.
class FileText {
public:
  FileText(const std::string& path, const RawBytesObserver& raw)
  {
    _thread = std::thread([this, &path, &raw] { Run(path, raw); });
  }
  ~FileText() { Stop(&FileText::_cancelled); }
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;

  bool Next(const char*& data, size_t& size)
  {
    std::unique_lock<std::mutex> lock(_mutex);
    _handed.wait(lock, [this] { return _full || _done; });
    if (!_full)
      return false;
    _mine.swap(_block);
    _full = false;
    _free.notify_one();
    data = _mine.data();
    size = _mine.size();
    return true;
  }

  // Decodes the rest of the file, handing nothing on, and says whether it
  // was whole; rethrows what the decoding threw (std::bad_alloc).
  CompressedTextResult Finish()
  {
    Stop(&FileText::_draining);
    if (_failure)
      std::rethrow_exception(_failure);
    return _result;
  }

private:
  struct Cancelled {};

  void Run(const std::string& path, const RawBytesObserver& raw)
  {
    CompressedTextResult result;
    std::exception_ptr failure;
    try {
      result = ReadCompressedText(path, [this](const char* data, size_t size) { Hand(data, size); }, raw);
    } catch (const Cancelled&) {
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(_mutex);
    _result = std::move(result);
    _failure = failure;
    _done = true;
    _handed.notify_one();
  }

  void Hand(const char* data, size_t size)
  {
    std::unique_lock<std::mutex> lock(_mutex);
    _free.wait(lock, [this] { return !_full || _draining || _cancelled; });
    if (_cancelled)
      throw Cancelled();  // ReadCompressedText lets it through, closing the file
    if (_draining)
      return;
    _block.assign(data, data + size);
    _full = true;
    _handed.notify_one();
  }

  void Stop(bool FileText::*how)
  {
    if (!_thread.joinable())
      return;
    {
      const std::lock_guard<std::mutex> lock(_mutex);
      this->*how = true;
      _free.notify_one();
    }
    _thread.join();
  }

  std::mutex _mutex;
  std::condition_variable _handed;  // a block is there, or the decoding is done
  std::condition_variable _free;    // the block was taken, or the reader stops
  std::vector<char> _block;
  std::vector<char> _mine;
  bool _full = false;
  bool _done = false;
  bool _draining = false;
  bool _cancelled = false;
  CompressedTextResult _result;
  std::exception_ptr _failure;
  std::thread _thread;
};

// Reads either form as the parser meets it, without a document: the texts
// of a mapping and the fields of a catalogue's records go straight into the
// entries. A mapping {"NUMBER": "TEXT", ...} is what the top object holds
// until a member "ASes" with an array makes it a catalogue; then the
// mapping's members before it are dropped, the array's elements are AS
// records, read by the catalogue's own record reader (AsRecordReader, as
// ASInfo::FromJson reads them), and the top object's other members are
// passed over.
class NamesReader : public nlohmann::json_sax<nlohmann::json> {
public:
  NamesReader(const std::string& name, AsNames& out, Failure& failure)
    : _name(name), _out(out), _failure(failure), _records(AsRecordFields::Names)
  {
  }

  // After a parse that went through: the names in ascending order, one per
  // number. False when the mapping named a number twice.
  bool Finish()
  {
    if (!_catalogue)
      return SortRefusingRepeats();
    SortKeepingLast(_out);
    return true;
  }

  bool key(string_t& key) override
  {
    if (_depth == 1 && !_catalogue) {
      if (!ParseAsNumber(key, _number)) {
        if (key != "ASes")
          return Fail("key \"" + key + "\" is not an AS number");
        _ases = true;
      }
      _key = std::move(key);
      return true;
    }
    if (!_names.Add(key))
      return Fail((_inAses ? Record() + ": " : std::string()) + "an object names the member " +
                  QuotedMemberName(key) + " twice");
    return !_inAses || Records(_records.Key(key));
  }
  bool string(string_t& value) override
  {
    if (_inAses)
      return Records(_records.String(value));
    if (_skip != 0 || (_catalogue && _depth == 1))
      return true;
    if (_depth == 0)
      return Neither();
    if (_ases)
      return Fail("key \"ASes\" is not an AS number");
    _out.push_back(SplitAsNameText(_number, value));
    return true;
  }
  bool start_object(std::size_t) override
  {
    if (!Deeper())
      return false;
    if (_depth == 1)
      return true;
    _names.Open();
    return _inAses ? Records(_records.StartObject()) : Container("object");
  }
  bool end_object() override
  {
    if (_depth > 1 || _catalogue)
      _names.Close();
    if (_inAses && !Records(_records.End()))
      return false;
    return Shallower();
  }
  bool start_array(std::size_t) override
  {
    if (!Deeper())
      return false;
    if (_inAses)
      return Records(_records.StartArray());
    if (_skip == 0 && _depth == 2 && !_catalogue && _ases)
      return StartCatalogue();
    return Container("array");
  }
  bool end_array() override
  {
    if (_inAses && _depth == 2)
      _inAses = false;
    else if (_inAses && !Records(_records.End()))
      return false;
    return Shallower();
  }
  bool null() override { return _inAses ? Records(_records.Other()) : Value("null"); }
  bool boolean(bool) override { return _inAses ? Records(_records.Other()) : Value("boolean"); }
  bool number_integer(number_integer_t value) override  // negative
  {
    return _inAses ? Records(_records.Integer(value)) : Value("number");
  }
  bool number_unsigned(number_unsigned_t value) override
  {
    return _inAses ? Records(_records.Unsigned(value)) : Value("number");
  }
  bool number_float(number_float_t, const string_t&) override
  {
    return _inAses ? Records(_records.Other()) : Value("number");
  }
  bool binary(binary_t&) override { return _inAses ? Records(_records.Other()) : Value("binary"); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override
  {
    // The byte the parser stopped at, counted from 1. Not every error is a
    // parse_error: a number too large for a double is out_of_range.
    const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&e);
    const size_t byte = parse != nullptr ? parse->byte : position;
    const size_t offset = byte > 0 ? byte - 1 : 0;
    return Fail("not JSON: syntax error at byte offset " + std::to_string(offset), offset);
  }

private:
  // "NAME: REASON": the reasons name their place themselves.
  bool Fail(const std::string& reason, std::optional<uint64_t> offset = std::nullopt)
  {
    _failure = {FailureStatus::Malformed, _name, offset, reason, FailureWording::ReasonPlaced};
    return false;
  }
  bool Neither()
  {
    return Fail("neither an AS names mapping ({\"15169\": \"NAME - Organisation, CC\", ...}) nor an AS catalogue "
                "({\"ASes\": [...]})");
  }
  std::string Record() const { return "ASes[" + std::to_string(_records.Count()) + "]"; }

  // After an event of the catalogue's array went to the record reader: a
  // refused record is the reader's fault, an ended one an entry.
  bool Records(bool ok)
  {
    if (!ok)
      return Fail(Record() + " is not an AS record (a \"number\" up to 4294967295; \"name\", \"org\" and "
                             "\"countryCode\" strings)");
    if (_records.Ended()) {
      AsRecord& record = _records.Record();
      _out.push_back(
        {record.number, std::move(record.name), std::move(record.org), std::move(record.countryCode)});
      Compact();
    }
    return true;
  }

  // A scalar outside the catalogue's array: where a mapping's text belongs,
  // of a type that does not fit there; passed over elsewhere.
  bool Value(const char* type)
  {
    if (_skip != 0 || (_catalogue && _depth == 1))
      return true;
    if (_depth == 0)
      return Neither();
    return _ases ? Fail("key \"ASes\" is not an AS number")
                 : Fail("the value of \"" + _key + "\" is " + type + ", not a string");
  }
  // An array or object just opened (_depth counts it) outside the
  // catalogue's array: passed over, with all it holds, where the form
  // allows any value; otherwise the same faults as a scalar's.
  bool Container(const char* type)
  {
    if (_skip != 0)
      return true;
    --_depth;  // judged where it stands
    const bool ok = Value(type);
    ++_depth;
    if (ok)
      _skip = _depth;
    return ok;
  }
  bool Deeper()
  {
    if (++_depth <= kMaxDepth)
      return true;
    return Fail("arrays and objects nested deeper than " + std::to_string(kMaxDepth));
  }
  bool Shallower()
  {
    if (_skip == _depth)
      _skip = 0;
    --_depth;
    return true;
  }

  // The top object becomes a catalogue: its members so far (AS numbers and
  // "ASes") are kept to find a repeat among them, their entries dropped.
  bool StartCatalogue()
  {
    if (!SortRefusingRepeats())
      return false;
    _names.Open();
    _names.Add("ASes");
    for (const auto& entry : _out)
      _names.Add(std::to_string(entry.number));
    _out.clear();
    _catalogue = true;
    _inAses = true;
    return true;
  }
  // A catalogue that repeats records of a number keeps at most about twice
  // as many entries as it has numbers.
  void Compact()
  {
    if (_out.size() < 2 * _compacted + 4096)
      return;
    SortKeepingLast(_out);
    _compacted = _out.size();
  }
  bool SortRefusingRepeats()
  {
    std::stable_sort(_out.begin(), _out.end(),
                     [](const AsNameEntry& a, const AsNameEntry& b) { return a.number < b.number; });
    const auto repeat = std::adjacent_find(_out.begin(), _out.end(), [](const AsNameEntry& a, const AsNameEntry& b) {
      return a.number == b.number;
    });
    if (repeat == _out.end())
      return true;
    return Fail("an object names the member " + QuotedMemberName(std::to_string(repeat->number)) + " twice");
  }

  const std::string& _name;
  AsNames& _out;
  Failure& _failure;
  JsonMemberNames _names;  // of the open objects but a mapping
  unsigned _depth = 0;     // arrays and objects open
  unsigned _skip = 0;      // the depth of the container passed over, 0 for none
  bool _catalogue = false;
  bool _inAses = false;  // in the catalogue's array
  // The mapping.
  uint32_t _number = 0;
  std::string _key;
  bool _ases = false;
  // The catalogue: its records, and how many entries were kept at the last
  // compaction.
  AsRecordReader _records;
  size_t _compacted = 0;
};

// Parses the text of blocks with NamesReader; name stands for the text in
// messages.
bool ParseBlocks(const TextBlocks& blocks, const std::string& name, AsNames& names, Failure& failure)
{
  AsNames out;
  NamesReader reader(name, out, failure);
  JsonBytes bytes(blocks);
  if (!nlohmann::json::sax_parse(JsonByteIterator(bytes), JsonByteIterator(), &reader)) {
    if (bytes.Overlong())
      failure = {FailureStatus::Malformed, name, bytes.TokenStart(),
                 "a string, number or run of blanks and punctuation longer than " + std::to_string(kMaxToken) +
                   " bytes from byte offset " + std::to_string(bytes.TokenStart()),
                 FailureWording::ReasonPlaced};
    return false;
  }
  if (!reader.Finish())
    return false;
  names = std::move(out);
  return true;
}

}  // namespace

AsNameEntry SplitAsNameText(uint32_t number, std::string_view text)
{
  AsNameEntry entry;
  entry.number = number;
  const size_t comma = text.rfind(", ");
  if (comma != std::string_view::npos && IsCountryCode(text.substr(comma + 2))) {
    entry.country = text.substr(comma + 2);
    text = text.substr(0, comma);
  }
  const size_t dash = text.find(" - ");
  if (dash != std::string_view::npos) {
    entry.organisation = text.substr(dash + 3);
    text = text.substr(0, dash);
  }
  entry.name = text;
  return entry;
}

bool ParseAsNumber(std::string_view text, uint32_t& number)
{
  return ParseDecimal(text, {.max = UINT32_MAX}, number);
}

bool ParseAsNames(std::string_view text, const std::string& name, AsNames& names, Failure& failure)
{
  bool given = text.empty();
  const TextBlocks whole = [&](const char*& data, size_t& size) {
    if (given)
      return false;
    given = true;
    data = text.data();
    size = text.size();
    return true;
  };
  return ParseBlocks(whole, name, names, failure);
}

bool ParseAsNames(std::string_view text, const std::string& name, AsNames& names, std::string& error)
{
  Failure failure;
  return Worded(ParseAsNames(text, name, names, failure), failure, error);
}

bool ReadAsNames(const std::string& path, AsNames& names, Failure& failure, const RawBytesObserver& raw)
{
  FileText file(path, raw);
  const TextBlocks blocks = [&](const char*& data, size_t& size) { return file.Next(data, size); };
  AsNames out;
  Failure parseFailure;
  const bool parsed = ParseBlocks(blocks, path, out, parseFailure);
  // A file that is not whole is told as such, whatever its text before the
  // damage was.
  const CompressedTextResult read = file.Finish();
  if (read.status != CompressedTextResult::Status::Whole) {
    failure = TextFailure(path, read);
    return false;
  }
  if (!parsed) {
    failure = std::move(parseFailure);
    return false;
  }
  names = std::move(out);
  return true;
}

bool ReadAsNames(const std::string& path, AsNames& names, std::string& error, const RawBytesObserver& raw)
{
  Failure failure;
  return Worded(ReadAsNames(path, names, failure, raw), failure, error);
}

bool LooksLikeAsNames(const std::string& path)
{
  // The first byte that is not a blank decides; the reading stops there.
  struct Decided {
    bool object;
  };
  // A regular file only: a FIFO or a device would be read from, or block.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  try {
    ReadCompressedText(path, [](const char* text, size_t size) {
      for (size_t i = 0; i < size; ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
          throw Decided{text[i] == '{'};
    });
  } catch (const Decided& decided) {
    return decided.object;
  }
  return false;
}

}  // namespace Ravek::Ostrel
