// The one wording of a failure: every status, in both wordings, with and
// without an offset; and the text input's and its describer's failures
// through it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include <libRavek/RavekCompressedText.hh>
#include <libRavek/RavekFailure.hh>
#include <libRavek/RavekRouteViewsReport.hh>

namespace {

using Ravek::Ostrel::Describe;
using Ravek::Ostrel::Failure;
using Ravek::Ostrel::FailureStatus;
using Ravek::Ostrel::FailureWording;
using Ravek::Ostrel::RouteViewsLoadReport;
using Ravek::Ostrel::TextFailure;
using Ravek::Ostrel::TextStatus;

// One expected sentence for a status, a wording and an offset that may be absent. An absent offset
// differs from offset 0, which is a place like any other.
struct Row {
  FailureStatus status;
  FailureWording wording;
  std::optional<uint64_t> offset;
  const char* text;
};

constexpr auto kStatusFirst = FailureWording::StatusFirst;
constexpr auto kReasonFirst = FailureWording::ReasonFirst;
// Under this wording the offset is left to the reason: Unreadable at 7 gives "in.gz: WHY". An
// unopened file still gets its "cannot open", since the reason then has no place to name.
constexpr auto kReasonPlaced = FailureWording::ReasonPlaced;
// Here the reason is the whole sentence, so not even the path is put before it. Only a status of
// None still gives the path, as there is no reason to show.
constexpr auto kReasonWhole = FailureWording::ReasonWhole;

// The rows pin where each part goes. StatusFirst says "at offset 7" after the status. ReasonFirst
// says "at byte 7" after "cannot read" or "cannot write", and for the content statuses drops the
// status and puts the place behind the reason. Unopened never shows an offset, even when one is
// set. Cut reads exactly like Damaged, so only the status tells the two apart.
const Row kRows[] = {
  {FailureStatus::None, kStatusFirst, std::nullopt, "in.gz"},
  {FailureStatus::None, kStatusFirst, 7, "in.gz"},
  {FailureStatus::None, kReasonFirst, 7, "in.gz"},
  {FailureStatus::Unopened, kStatusFirst, std::nullopt, "in.gz: cannot open: WHY"},
  {FailureStatus::Unopened, kStatusFirst, 7, "in.gz: cannot open: WHY"},
  {FailureStatus::Unopened, kReasonFirst, std::nullopt, "in.gz: cannot open: WHY"},
  {FailureStatus::Unopened, kReasonFirst, 7, "in.gz: cannot open: WHY"},
  {FailureStatus::Unreadable, kStatusFirst, std::nullopt, "in.gz: cannot read: WHY"},
  {FailureStatus::Unreadable, kStatusFirst, 7, "in.gz: cannot read at offset 7: WHY"},
  {FailureStatus::Unreadable, kReasonFirst, std::nullopt, "in.gz: cannot read: WHY"},
  {FailureStatus::Unreadable, kReasonFirst, 7, "in.gz: cannot read at byte 7: WHY"},
  {FailureStatus::Unwritable, kStatusFirst, std::nullopt, "in.gz: cannot write: WHY"},
  {FailureStatus::Unwritable, kStatusFirst, 7, "in.gz: cannot write at offset 7: WHY"},
  {FailureStatus::Unwritable, kReasonFirst, std::nullopt, "in.gz: cannot write: WHY"},
  {FailureStatus::Unwritable, kReasonFirst, 7, "in.gz: cannot write at byte 7: WHY"},
  {FailureStatus::Damaged, kStatusFirst, std::nullopt, "in.gz: damaged: WHY"},
  {FailureStatus::Damaged, kStatusFirst, 7, "in.gz: damaged at offset 7: WHY"},
  {FailureStatus::Damaged, kReasonFirst, std::nullopt, "in.gz: WHY"},
  {FailureStatus::Damaged, kReasonFirst, 7, "in.gz: WHY (at byte 7 of the file)"},
  {FailureStatus::Cut, kStatusFirst, std::nullopt, "in.gz: damaged: WHY"},
  {FailureStatus::Cut, kStatusFirst, 7, "in.gz: damaged at offset 7: WHY"},
  {FailureStatus::Cut, kReasonFirst, std::nullopt, "in.gz: WHY"},
  {FailureStatus::Cut, kReasonFirst, 7, "in.gz: WHY (at byte 7 of the file)"},
  {FailureStatus::Malformed, kStatusFirst, std::nullopt, "in.gz: malformed: WHY"},
  {FailureStatus::Malformed, kStatusFirst, 7, "in.gz: malformed at offset 7: WHY"},
  {FailureStatus::Malformed, kReasonFirst, std::nullopt, "in.gz: WHY"},
  {FailureStatus::Malformed, kReasonFirst, 7, "in.gz: WHY (at byte 7 of the file)"},
  {FailureStatus::Refused, kStatusFirst, std::nullopt, "in.gz: refused: WHY"},
  {FailureStatus::Refused, kStatusFirst, 7, "in.gz: refused at offset 7: WHY"},
  {FailureStatus::Refused, kReasonFirst, std::nullopt, "in.gz: WHY"},
  {FailureStatus::Refused, kReasonFirst, 7, "in.gz: WHY (at byte 7 of the file)"},
  // The reason names the place (ReasonPlaced), or the file too (ReasonWhole).
  {FailureStatus::None, kReasonPlaced, 7, "in.gz"},
  {FailureStatus::None, kReasonWhole, 7, "in.gz"},
  {FailureStatus::Unopened, kReasonPlaced, std::nullopt, "in.gz: cannot open: WHY"},
  {FailureStatus::Unopened, kReasonWhole, std::nullopt, "WHY"},
  {FailureStatus::Unreadable, kReasonPlaced, 7, "in.gz: WHY"},
  {FailureStatus::Unwritable, kReasonPlaced, std::nullopt, "in.gz: WHY"},
  {FailureStatus::Unwritable, kReasonWhole, 7, "WHY"},
  {FailureStatus::Damaged, kReasonPlaced, 7, "in.gz: WHY"},
  {FailureStatus::Cut, kReasonPlaced, std::nullopt, "in.gz: WHY"},
  {FailureStatus::Malformed, kReasonWhole, std::nullopt, "WHY"},
  {FailureStatus::Refused, kReasonPlaced, 7, "in.gz: WHY"},
  {FailureStatus::Refused, kReasonWhole, std::nullopt, "WHY"},
};

TEST(FailureTest, EachStatusInEachWording)
{
  for (const Row& row : kRows) {
    Failure failure;
    failure.status = row.status;
    failure.path = "in.gz";
    failure.offset = row.offset;
    // Every failing row shares the reason "WHY", so its position in the text shows how the
    // sentence was put together. A row without a failure has no reason to give.
    failure.reason = row.status == FailureStatus::None ? "" : "WHY";
    failure.wording = row.wording;
    // The enum values are printed as numbers to identify the failing row, and UINT64_MAX stands in
    // for an absent offset in that message only.
    EXPECT_EQ(Describe(failure), row.text) << static_cast<int>(row.status) << " " << static_cast<int>(row.wording)
                                           << " " << row.offset.value_or(UINT64_MAX);
    // Failed() depends on the status alone: a None row with offset 7 is still no failure.
    EXPECT_EQ(failure.Failed(), row.status != FailureStatus::None);
  }
}

TEST(FailureTest, OffsetZeroAndLargeAreSaid)
{
  Failure failure;
  failure.status = FailureStatus::Unreadable;
  failure.path = "d";
  failure.reason = "Is a directory";
  // An offset that is set to 0 must be printed. A test of the number instead of the optional's
  // presence would lose it.
  failure.offset = 0;
  EXPECT_EQ(Describe(failure), "d: cannot read at offset 0: Is a directory");
  // The largest offset must come out as an unsigned number, not as -1 or as "no offset".
  failure.offset = UINT64_MAX;
  EXPECT_EQ(Describe(failure), "d: cannot read at offset 18446744073709551615: Is a directory");
}

TEST(FailureTest, TextInputFailures)
{
  // Whole maps to None even though an offset of 9 comes with it.
  EXPECT_EQ(TextFailure("f", TextStatus::Whole, "", 9).status, FailureStatus::None);
  const Failure unopened = TextFailure("f", TextStatus::Unopened, "No such file or directory", 9);
  EXPECT_EQ(unopened.status, FailureStatus::Unopened);
  // The 9 passed in is dropped: a file that was never opened has no position in it.
  EXPECT_FALSE(unopened.offset.has_value());
  const Failure unreadable = TextFailure("f", TextStatus::Unreadable, "Is a directory", 0);
  EXPECT_EQ(unreadable.status, FailureStatus::Unreadable);
  // Unlike the unopened file, a failed read keeps its offset, here 0 for a read that failed at the
  // very start.
  EXPECT_EQ(unreadable.offset, 0u);
  EXPECT_EQ(TextFailure("f", TextStatus::Damaged, "x", 3).status, FailureStatus::Damaged);
  // The last argument turns Damaged into Cut. Left out, as in the call above, it gives plain
  // Damaged.
  const Failure cut = TextFailure("f", TextStatus::Damaged, "x", 3, true);
  EXPECT_EQ(cut.status, FailureStatus::Cut);
  EXPECT_EQ(cut.offset, 3u);
  // No wording was passed, so this is the default, and the sentences below follow from it.
  EXPECT_EQ(cut.wording, FailureWording::StatusFirst);

  // The text input's failures are worded as they always have been.
  EXPECT_EQ(Describe(TextFailure("f", TextStatus::Whole, "", 9)), "f");
  EXPECT_EQ(Describe(unopened), "f: cannot open: No such file or directory");
  EXPECT_EQ(Describe(unreadable), "f: cannot read at offset 0: Is a directory");
  EXPECT_EQ(Describe(TextFailure("f", TextStatus::Damaged, "the file ends inside a gzip member", 12)),
            "f: damaged at offset 12: the file ends inside a gzip member");
  // The cut file is still called "damaged" in the sentence. A caller that needs the difference has
  // to look at the status.
  EXPECT_EQ(Describe(cut), "f: damaged at offset 3: x");
}

TEST(FailureTest, RouteViewsLoadReportFailures)
{
  RouteViewsLoadReport report;
  // A report left at its defaults counts as no failure, so its description is just the path.
  EXPECT_EQ(Describe(TextFailure("rib.gz", report)), "rib.gz");
  report.input = TextStatus::Damaged;
  report.problem = "the file ends inside a gzip member";
  report.offset = 20;
  // The flag only refines a Damaged input: the same report is used again below with it cleared,
  // and then gives Damaged.
  report.cut = true;
  const Failure cut = TextFailure("rib.gz", report);
  EXPECT_EQ(cut.status, FailureStatus::Cut);
  // The report's problem becomes the reason and its offset the place, in the same sentence the
  // direct overload gives.
  EXPECT_EQ(Describe(cut), "rib.gz: damaged at offset 20: the file ends inside a gzip member");
  report.cut = false;
  EXPECT_EQ(TextFailure("rib.gz", report).status, FailureStatus::Damaged);
}

}  // namespace
