/*
 * Gathers arriving bytes in one string laid out as whole lines, the unfinished line, then padding.
 * Append, Finish and Consume each take the padding off first and put it back last, so in between
 * _data.size() - _whole is the unfinished line's length.
 */
#include "ostrel/service/LineBlocks.hh"

#include <algorithm>
#include <cstring>

#include "ostrel/bulk/BlockReader.hh"
#include "ostrel/bulk/LineScan.hh"

namespace Ravek::Ostrel {

void LineBlocks::Unpad()
{
  _data.resize(_data.size() - _pad);
  _pad = 0;
}

void LineBlocks::Pad()
{
  _pad = LineScan::kReadPast;
  _data.append(_pad, '\0');
}

void LineBlocks::Append(std::string_view bytes)
{
  constexpr size_t kKept = BlockReader::MaxLineLength + 1;
  Unpad();
  while (!bytes.empty()) {
    const char* nl = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
    const size_t upTo = nl == nullptr ? bytes.size() : static_cast<size_t>(nl - bytes.data());
    if (!_dropping) {
      // The unfinished line takes at most kKept bytes.
      const size_t have = _data.size() - _whole;
      // The unfinished line holds at most kKept bytes, so the subtraction cannot wrap; with kKept
      // - 3 held and 10 arriving, 3 are taken and the rest is dropped.
      const size_t take = std::min(upTo, kKept - have);
      _data.append(bytes.data(), take);
      if (take < upTo)
        _dropping = true;
    }
    if (nl == nullptr)
      break;
    _data.push_back('\n');
    _whole = _data.size();
    _dropping = false;
    bytes.remove_prefix(upTo + 1);
  }
  Pad();
}

void LineBlocks::Finish()
{
  Unpad();
  if (_data.size() > _whole) {
    _data.push_back('\n');
    _whole = _data.size();
  }
  _dropping = false;
  Pad();
}

void LineBlocks::Consume()
{
  Unpad();
  _data.erase(0, _whole);
  _whole = 0;
  Pad();
}

}  // namespace Ravek::Ostrel
