// The one reader of AS catalogue records, {"ASes": [record, ...]} with
// records in the JSON form of RavekOstrelASInfo.hh. ASInfo::FromJson, ASes,
// the pflist catalogue and the names reader all read records through
// AsRecordReader, which is told the parser's events (or a parsed value's,
// through FeedAsRecord) and checks them against one set of rules as they
// come; what a reader keeps of a record, and how strictly it checks, is its
// AsRecordFields.
//
// ReadCatalogue reads a whole catalogue file as a stream around it: no
// document is built, and a record is handed on as soon as it ends.
#ifndef RAVEK_OSTREL_CATALOGUEREADER_HH
#define RAVEK_OSTREL_CATALOGUEREADER_HH

#include <cstdint>
#include <functional>
#include <istream>
#include <string>

#include <nlohmann/json.hpp>

#include <libRavek/RavekIpv4Routes.hh>

namespace Ravek::Ostrel {

// What of a record is checked and kept.
enum class AsRecordFields {
  // "number" alone, an unsigned integer up to 4294967295 (written without a
  // minus sign); every other member is passed over, whatever it holds.
  Number,
  // The whole form checked, as Full does, and all but "nets" kept; a number
  // written with a minus sign is refused, even "-0".
  Names,
  // The whole form checked and kept: "number" a non-negative integer up to
  // 4294967295 (an integer of a value built in code, or "-0" in a text,
  // included); "name", "org" and "countryCode" strings; "nets" an array of
  // prefix texts; other members passed over.
  Full,
};

// One record as read; an absent string is empty, and nets is filled only
// for AsRecordFields::Full.
struct AsRecord {
  uint32_t number = 0;
  std::string name;
  std::string org;
  std::string countryCode;
  Ipv4Routes<uint8_t> nets;
};

// The records of an array, read from the events of its elements (the events
// between the array's start and its end, in the parser's order). Each event
// says whether the element it is part of can still be a record: false
// refuses it, and the reader is then done with. After an event for which
// Ended() is true, Record() is the record that event closed.
class AsRecordReader {
public:
  explicit AsRecordReader(AsRecordFields fields) : _fields(fields) {}

  bool StartObject() { return Open(true); }
  bool StartArray() { return Open(false); }
  // The end of an object or array.
  bool End();
  bool Key(const std::string& name);
  bool String(const std::string& value);
  bool Unsigned(uint64_t value);
  // A signed integer: a number the text writes with a minus sign, or an
  // integer of a value built in code.
  bool Integer(int64_t value);
  // null, a boolean, a number with a fraction or exponent, binary.
  bool Other();

  // Whether the last event opened, or is inside, an array or object passed
  // over: what it holds cannot refuse the record.
  bool PassingOver() const { return _skip != 0; }
  bool Ended() const { return _ended; }
  AsRecord& Record() { return _record; }
  // The records ended so far: the index of the element being read.
  uint64_t Count() const { return _count; }

private:
  enum class Member { Number, Name, Org, CountryCode, Nets, Other };

  // Begins the event of a value, a scalar or an array or object opening (at
  // the array's level, a new element); true when the value is passed over.
  bool Begin();
  // An object (or an array) opens: one level down where the record reads it
  // (the record itself, its "nets") or passes it over.
  bool Open(bool object);
  // A number where the record's "number" may be.
  bool KeptNumber(uint64_t value);

  AsRecordFields _fields;
  unsigned _depth = 0;  // 0 between elements, 1 in a record, 2 in its "nets"
  unsigned _skip = 0;   // the depth of the container passed over, 0 for none
  Member _member = Member::Other;
  bool _hasNumber = false;
  bool _ended = false;
  uint64_t _count = 0;
  AsRecord _record;
};

// Tells reader the events a parser gives of the text of j, as the one
// element of an array, but none from inside what the reader passes over; the
// members of an object come in the order j keeps them. False when the
// reader refuses the value; true when it ended as a record.
bool FeedAsRecord(const nlohmann::json& j, AsRecordReader& reader);

// How reading a catalogue file went, its faults in the order they outrank
// one another.
struct CatalogueReading {
  enum class Fault {
    None,
    Unreadable,      // the stream failed while being read (a directory, an I/O error)
    NotJson,         // not one JSON value (comments are not accepted)
    RepeatedMember,  // an object, at any depth, names a member twice
    NoAses,          // not an object with an "ASes" array
    NotARecord,      // an element of "ASes" the rules refuse
  };
  Fault fault = Fault::None;
  std::string repeated;  // RepeatedMember: the first name repeated
  uint64_t record = 0;   // NotARecord: the index of the element refused, from 0
};

// Reads a catalogue from is to its end, handing each record to record as
// it ends, in the file's order and up to the first refused. A fault of the
// text as a whole outranks a refused record and may be found after records
// were handed on: a caller that keeps records only from a sound file drops
// them when the fault is not None or NotARecord.
CatalogueReading ReadCatalogue(std::istream& is, AsRecordFields fields, const std::function<void(AsRecord&)>& record);

}  // namespace Ravek::Ostrel

#endif
