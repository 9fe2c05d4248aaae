// Repeated member names in JSON objects. JSON leaves an object that names a
// member twice ({"number": 1, "number": 2}) to the reader, and
// nlohmann::json keeps the last member silently; the readers of AS records,
// catalogues and names refuse such an object at any depth instead, since the
// file does not say which of its values is meant.
//
// A parsed nlohmann::json object cannot hold a name twice, so the check is
// made while the text is read: by a SAX handler through JsonMemberNames (as
// the readers of RavekCatalogueReader.hh and the names reader do), or
// by a document parse through RepeatedMembers (as a program that parses a
// document to hand its records to ASInfo::FromJson would).
#ifndef RAVEK_OSTREL_JSONMEMBERS_HH
#define RAVEK_OSTREL_JSONMEMBERS_HH

#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace Ravek::Ostrel {

// The member names of the objects open at a point of a text: one set for
// each open object, innermost last.
class JsonMemberNames {
public:
  // An object begins.
  void Open() { _open.emplace_back(); }
  // The innermost open object ends.
  void Close()
  {
    if (!_open.empty())
      _open.pop_back();
  }
  // Adds a member name to the innermost open object; false when that object
  // has it already (or no object is open).
  bool Add(const std::string& name) { return !_open.empty() && _open.back().insert(name).second; }

private:
  std::vector<std::unordered_set<std::string>> _open;
};

// The check for a document parse: nlohmann::json::parse(input,
// repeats.Callback(), ...) parses the document it would parse without the
// callback, and Found() then says whether an object of the text named a
// member twice, Name() the first such name. The object must outlive the
// parse.
class RepeatedMembers {
public:
  nlohmann::json::parser_callback_t Callback();
  bool Found() const { return _found; }
  const std::string& Name() const { return _name; }

private:
  JsonMemberNames _names;
  std::string _name;
  bool _found = false;
};

// A member name as JSON writes it, quoted and escaped (bytes that are not
// UTF-8 replaced), for a message.
std::string QuotedMemberName(const std::string& name);

}  // namespace Ravek::Ostrel

#endif
