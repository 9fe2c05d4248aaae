// AS names: the name, organisation and country of autonomous systems, as an
// Ostrel database carries them (Database::Write, Database::AsName), and the
// files they are read from.
//
// Two JSON forms are read, told apart by their content:
//  - an AS names mapping, one text per AS number:
//      {"15169": "GOOGLE - Google Inc., US", "3320": "DTAG Deutsche Telekom AG, DE", ...}
//    Each text is split by SplitAsNameText (below);
//  - the AS catalogue (RavekOstrelASes.hh): {"ASes": [{"number": 15169,
//    "name": "GOOGLE", "org": "Google Inc.", "countryCode": "US", ...}, ...]},
//    whose fields are taken as they are.
// A file may be gzip, bzip2 or plain text (ReadCompressedText).
#ifndef RAVEK_OSTREL_ASNAMES_HH
#define RAVEK_OSTREL_ASNAMES_HH

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libRavek/RavekCompressedText.hh"
#include "libRavek/RavekFailure.hh"

namespace Ravek::Ostrel {

// One AS's names, owned.
struct AsNameEntry {
  uint32_t number = 0;
  std::string name;          // "GOOGLE"
  std::string organisation;  // "Google Inc."
  std::string country;       // "US": an ISO 3166 code as the registry gives it

  bool operator==(const AsNameEntry&) const = default;
};

using AsNames = std::vector<AsNameEntry>;

// Splits a text of the form "NAME - Organisation, CC" into its parts, the
// form in which registries' AS descriptions are commonly published:
//  - a country is two capital letters A-Z after the last ", " that end the
//    text ("..., US"); it is cut off with the ", ";
//  - the rest is split at its first " - " into name and organisation
//    ("EYEMG - EYEMG - interactive media group" gives "EYEMG" and
//    "EYEMG - interactive media group");
//  - where a part's pattern does not hold, that part stays with the name:
//    "FITL-IE Fort Technologies, GB" gives the name "FITL-IE Fort
//    Technologies", no organisation, country "GB" (many registries write no
//    " - "); "SLLNET Stockholms Lans Landsting, na" is all name.
// Nothing else is trimmed or changed.
AsNameEntry SplitAsNameText(uint32_t number, std::string_view text);

// Parses an AS number as a JSON key gives it: decimal digits without a sign,
// spaces or leading zeros ("0" itself is allowed), at most 4294967295.
bool ParseAsNumber(std::string_view text, uint32_t& number);

// Reads the names of either JSON form from text; name stands for the file in
// messages. The result is in ascending AS order with one entry per number
// (a catalogue that lists a number twice: its last record holds). False,
// with the failure as a record (status Malformed, name as its path, the byte
// offset where the parser stopped when there is one; worded "NAME: REASON"),
// when the text is neither form:
// the byte offset of a JSON syntax error, a key that is not an AS number, a
// value of the wrong type, a record that ASInfo::FromJson would reject (or
// whose number is written with a minus sign, even "-0"), an object that
// names a member twice (at any depth; in a mapping, a number twice), a
// string, number or run of blanks and punctuation longer than 1 MiB (with
// the byte offset where it began), or arrays and objects nested deeper
// than 64.
//
// The text is read once, as the parser meets it: no document is built, and
// what is held is bounded by the entries kept and 1 MiB of token, whatever
// the text's size.
bool ParseAsNames(std::string_view text, const std::string& name, AsNames& names, Failure& failure);

// Reads the file at path (gzip, bzip2 or plain) and parses it as above, as
// a stream: the file is decoded a block at a time, on a thread of the
// function's own, and never held whole. raw, when given, sees the file's
// bytes as read (ReadCompressedText), from that thread, one call at a time
// and all before ReadAsNames returns. False, with the failure as a record
// naming the file, when it cannot be read whole (the text input's,
// TextFailure; this is told before any fault of its text) or does not
// parse (the parser's, as above).
bool ReadAsNames(const std::string& path, AsNames& names, Failure& failure, const RawBytesObserver& raw = {});

// Whether the text of the file at path (gzip, bzip2 or plain) begins, after
// blanks, with a JSON object, as AS names and catalogues do and no
// RouteViews or MRT input does: what a command tells when such a file is
// given as a table input. Reads no more than the first block of text; false
// when the file cannot be read or is no regular file (a FIFO is never
// read).
bool LooksLikeAsNames(const std::string& path);

}  // namespace Ravek::Ostrel

#endif
