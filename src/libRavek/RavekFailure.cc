#include "libRavek/RavekFailure.hh"

namespace Ravek::Ostrel {

namespace {

// The words before the reason, each status's own ("cannot read"), or null
// when the reason stands alone (ReasonFirst damage of every kind).
const char* Lead(FailureStatus status, FailureWording wording)
{
  using Status = FailureStatus;
  switch (status) {
  case Status::None: break;
  case Status::Unopened: return "cannot open";
  case Status::Unreadable: return "cannot read";
  case Status::Unwritable: return "cannot write";
  case Status::Damaged:
  case Status::Cut: return wording == FailureWording::StatusFirst ? "damaged" : nullptr;
  case Status::Malformed: return wording == FailureWording::StatusFirst ? "malformed" : nullptr;
  case Status::Refused: return wording == FailureWording::StatusFirst ? "refused" : nullptr;
  }
  return nullptr;
}

}  // namespace

std::string Describe(const Failure& failure)
{
  std::string text = failure.path;
  if (!failure.Failed())
    return text;
  const bool place = failure.offset.has_value() && failure.status != FailureStatus::Unopened;
  const std::string offset = place ? std::to_string(*failure.offset) : std::string();
  const char* lead = Lead(failure.status, failure.wording);
  text.append(": ");
  if (lead == nullptr) {
    text.append(failure.reason);
    if (place)
      text.append(" (at byte ").append(offset).append(" of the file)");
    return text;
  }
  text.append(lead);
  if (place)
    text.append(failure.wording == FailureWording::StatusFirst ? " at offset " : " at byte ").append(offset);
  return text.append(": ").append(failure.reason);
}

}  // namespace Ravek::Ostrel
