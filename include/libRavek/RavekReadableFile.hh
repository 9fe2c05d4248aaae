// Opening a file to read it whole, with a record of the failure when it
// cannot be: the one wording of "cannot open" that the readers of
// catalogues, exception files and coalesced tables share.
#ifndef RAVEK_READABLEFILE_HH
#define RAVEK_READABLEFILE_HH

#include <fstream>
#include <string>

#include "RavekFailure.hh"

namespace Ravek {

// Opens is on path for reading. False, when it does not open or is a
// directory, which opens as a stream but cannot be read, with the failure
// as a record: status Unopened, the path, and "cannot open WHAT 'PATH':
// REASON" (what names the file as what it should be) as its reason
// (wording ReasonWhole, so that Describe() of it is that message).
bool OpenForReading(std::ifstream& is, const std::string& path, const std::string& what, Ostrel::Failure& failure);

}  // namespace Ravek

#endif
