// The query side of "ostrel lookup", apart from the command line, so that the
// tests and the fuzz targets drive the very code the command runs: buffered
// output, the answer to one query, and the reader that splits standard input
// into lines.
#ifndef OSTREL_LOOKUP_HH
#define OSTREL_LOOKUP_HH

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <libRavek/RavekIpv4Prefix.hh>

#include "RavekOstrelIpv4LpmIndex.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"

namespace Ravek::Ostrel::Command {

using ASSet = std::set<uint32_t>;

// Buffered output to a FILE*: answers are written in large blocks.
class Output {
public:
  explicit Output(std::FILE* file = stdout) : _file(file) {}
  ~Output() { Flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Put(std::string_view s)
  {
    _buffer.append(s);
    if (_buffer.size() >= (1u << 20))
      Flush();
  }
  void Put(char c) { _buffer.push_back(c); }
  void Flush();
  // Whether anything written so far failed to reach the file, and the errno
  // of the first failure.
  bool Failed() const { return _error != 0; }
  int ErrorNumber() const { return _error; }

private:
  void Fail();

  std::FILE* _file;
  std::string _buffer;
  int _error = 0;
};

// s without leading blanks and trailing blanks or carriage return.
std::string_view Trim(std::string_view s);

// "a.b.c.d" of addr at p; returns the end.
char* FormatAddress(ipv4addr_t addr, char* p);

// The ASes joined with "_", or "-" for none.
std::string JoinASes(const ASSet& ases);

// j as JSON text. Strings from outside (a query, a list name) may hold bytes
// that are not UTF-8: they come out as U+FFFD instead of failing the output.
std::string DumpJson(const nlohmann::json& j, int indent = -1);

// Answers queries: addresses through the longest-prefix-match index (built
// once, with the text of every distinct AS set formatted once), prefixes
// through the table itself.
class Lookup {
public:
  Lookup(const Ipv4Net2ASDb& db, bool json);

  // Writes one answer line for query (trimmed first); false when the query
  // is neither an address nor a prefix. found tells whether it is routed.
  bool Answer(std::string_view query, Output& out, bool& found);

private:
  bool FindCovering(const Ipv4Prefix& prefix, std::pair<Ipv4Prefix, const ASSet*>& match) const;
  void WriteJson(Output& out, std::string_view query, const Ipv4Prefix& prefix, const ASSet& ases, const char* kind);
  void WriteUnrouted(Output& out, std::string_view query);

  const Ipv4Net2ASDb::NetASes& _table;
  Ipv4LpmIndex<ASSet> _index;
  std::vector<std::string> _asText;  // by value id
  bool _json;
};

// Calls f(line, lineNumber) for every line of in, numbered from 1, without
// its newline; the last line may lack one. Reads in blocks of blockSize
// bytes; a line may span blocks. False when reading failed (errno tells why).
template <typename F>
bool ForEachLine(std::FILE* in, F&& f, size_t blockSize = 1 << 20)
{
  std::vector<char> block(blockSize > 0 ? blockSize : 1);
  std::string carry;
  uint64_t lineNo = 0;
  size_t n;
  while ((n = std::fread(block.data(), 1, block.size(), in)) > 0) {
    std::string_view data(block.data(), n);
    size_t start = 0;
    for (size_t nl; (nl = data.find('\n', start)) != std::string_view::npos; start = nl + 1) {
      ++lineNo;
      if (!carry.empty()) {
        carry.append(data.substr(start, nl - start));
        f(std::string_view(carry), lineNo);
        carry.clear();
      } else {
        f(data.substr(start, nl - start), lineNo);
      }
    }
    carry.append(data.substr(start));
  }
  if (!carry.empty())
    f(std::string_view(carry), ++lineNo);
  return !std::ferror(in);
}

}  // namespace Ravek::Ostrel::Command

#endif
