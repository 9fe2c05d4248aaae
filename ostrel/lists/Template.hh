// The template format: an operator's text written once per entry, with
// placeholders for the entry's parts.
//
//   {prefix}   network/length      {network}  the network address
//   {length}   the prefix length   {ge} {le}  the lengths the entry accepts
//   {family}   4 or 6              {name}     the list's name
//   {{ and }}  a literal brace     \n \t \\   newline, tab, backslash
//
// Anything else in braces, a lone brace or another backslash sequence is an
// error, so that a typing slip shows instead of being written into a router
// configuration.
#ifndef RAVEK_OSTREL_PREFIXLISTTEMPLATE_HH
#define RAVEK_OSTREL_PREFIXLISTTEMPLATE_HH

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Ravek::Ostrel::PrefixListTemplate {

enum class Field : uint8_t { Text, Prefix, Network, Length, Ge, Le, Family, Name };

// A piece of a compiled template: literal text (Field::Text), or a field.
struct Piece {
  Field field = Field::Text;
  std::string text;
};

// Compiles text into pieces (adjacent literal text joined); false with the
// reason (and the byte offset where it lies) in error.
bool Compile(std::string_view text, std::vector<Piece>& pieces, std::string& error);

}  // namespace Ravek::Ostrel::PrefixListTemplate

#endif
