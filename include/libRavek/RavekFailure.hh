// Failure: how working on a file failed, as one record (what happened, the
// file, where in it, why), and Describe, the one wording of it, so that
// every reader and command words the same failure the same way.
//
// A message is "PATH: " and then, by status and wording:
//
//   status      StatusFirst                       ReasonFirst
//   None        (the path alone)                  (the path alone)
//   Unopened    cannot open: REASON               cannot open: REASON
//   Unreadable  cannot read at offset N: REASON   cannot read at byte N: REASON
//   Unwritable  cannot write at offset N: REASON  cannot write at byte N: REASON
//   Damaged     damaged at offset N: REASON       REASON (at byte N of the file)
//   Cut         damaged at offset N: REASON       REASON (at byte N of the file)
//   Malformed   malformed at offset N: REASON     REASON (at byte N of the file)
//   Refused     refused at offset N: REASON       REASON (at byte N of the file)
//
// Without an offset, " at offset N" / " at byte N" / " (at byte N of the
// file)" is left out ("cannot read: REASON", "damaged: REASON", "REASON").
// Opening has no place in the file: Unopened never says an offset.
//
// StatusFirst puts the status in words before every reason; it is the text
// input's (gzip, bzip2 or plain text). ReasonFirst lets the reason of a
// Damaged, Cut, Malformed or Refused failure say what is wrong by itself
// ("the file ends inside a gzip member"), and counts the place in bytes of
// the file; it is the MRT reader's, whose messages go on to name a byte of
// the decompressed dump as well.
//
// Two more wordings keep the messages of readers and writers whose reasons
// already say everything but the path, or everything:
//
//   status      ReasonPlaced           ReasonWhole
//   None        (the path alone)       (the path alone)
//   Unopened    cannot open: REASON    REASON, without "PATH: "
//   any other   REASON                 REASON, without "PATH: "
//
// ReasonPlaced is the database reader's: its reasons name the place in the
// file themselves ("section 3 (ipv4 entries) at offset 4096: checksum
// mismatch"), so the offset is carried for callers and never worded again.
// ReasonWhole is the file writer's and the opener's for reading: their
// reasons name the file, or the directory, themselves ("cannot create a file
// in 'out': Permission denied"); path is still the file concerned.
#ifndef RAVEK_OSTREL_FAILURE_HH
#define RAVEK_OSTREL_FAILURE_HH

#include <cstdint>
#include <optional>
#include <string>

namespace Ravek::Ostrel {

enum class FailureStatus : uint8_t {
  None,        // nothing failed
  Unopened,    // the file could not be opened
  Unreadable,  // reading it failed (an I/O error; a directory)
  Unwritable,  // writing it failed
  Damaged,     // its bytes are not what their encoding demands (a damaged compressed stream)
  Cut,         // it ends early (inside a compressed stream, or a record); nothing before was found wrong
  Malformed,   // it decodes, but what it holds is not what it must be
  Refused,     // it was read, and is not taken
};

// Whether the status or the reason leads the message: see above.
enum class FailureWording : uint8_t { StatusFirst, ReasonFirst, ReasonPlaced, ReasonWhole };

struct Failure {
  FailureStatus status = FailureStatus::None;
  std::string path;
  std::optional<uint64_t> offset;  // where in the file it failed, when there is a place
  std::string reason;              // what went wrong, in words; empty when None
  FailureWording wording = FailureWording::StatusFirst;

  bool Failed() const { return status != FailureStatus::None; }
};

// The failure in words, for a message (see above).
std::string Describe(const Failure& failure);

}  // namespace Ravek::Ostrel

#endif
