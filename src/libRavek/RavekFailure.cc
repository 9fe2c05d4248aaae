#include "libRavek/RavekFailure.hh"

namespace Ravek::Ostrel {

namespace {

// The words before the reason, each status's own ("cannot read"), or null
// when the reason stands alone (ReasonFirst damage of every kind, and every
// failure but opening in ReasonPlaced, every failure in ReasonWhole).
const char* Lead(FailureStatus status, FailureWording wording)
{
  using Status = FailureStatus;
  switch (status) {
  case Status::None: break;
  case Status::Unopened: return wording == FailureWording::ReasonWhole ? nullptr : "cannot open";
  case Status::Unreadable:
  case Status::Unwritable:
    if (wording == FailureWording::ReasonPlaced || wording == FailureWording::ReasonWhole)
      return nullptr;
    return status == Status::Unreadable ? "cannot read" : "cannot write";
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
  if (failure.wording == FailureWording::ReasonWhole)
    return failure.reason;
  // ReasonPlaced reasons name their place themselves.
  const bool place = failure.offset.has_value() && failure.status != FailureStatus::Unopened &&
                     failure.wording != FailureWording::ReasonPlaced;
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
