// The one wording of a failure: every status, in both wordings, with and
// without an offset; and the text input's and its describer's failures
// through it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include <libRavek/RavekCompressedText.hh>
#include <libRavek/RavekFailure.hh>

namespace {

using Ravek::Ostrel::Describe;
using Ravek::Ostrel::DescribeFailure;
using Ravek::Ostrel::Failure;
using Ravek::Ostrel::FailureStatus;
using Ravek::Ostrel::FailureWording;
using Ravek::Ostrel::TextFailure;
using Ravek::Ostrel::TextStatus;

struct Row {
  FailureStatus status;
  FailureWording wording;
  std::optional<uint64_t> offset;
  const char* text;
};

constexpr auto kAtOffset = FailureWording::AtOffset;
constexpr auto kAtByte = FailureWording::AtByte;

const Row kRows[] = {
  {FailureStatus::None, kAtOffset, std::nullopt, "in.gz"},
  {FailureStatus::None, kAtOffset, 7, "in.gz"},
  {FailureStatus::None, kAtByte, 7, "in.gz"},
  {FailureStatus::Unopened, kAtOffset, std::nullopt, "in.gz: cannot open: WHY"},
  {FailureStatus::Unopened, kAtOffset, 7, "in.gz: cannot open: WHY"},
  {FailureStatus::Unopened, kAtByte, std::nullopt, "in.gz: cannot open: WHY"},
  {FailureStatus::Unopened, kAtByte, 7, "in.gz: cannot open: WHY"},
  {FailureStatus::Unreadable, kAtOffset, std::nullopt, "in.gz: cannot read: WHY"},
  {FailureStatus::Unreadable, kAtOffset, 7, "in.gz: cannot read at offset 7: WHY"},
  {FailureStatus::Unreadable, kAtByte, std::nullopt, "in.gz: cannot read: WHY"},
  {FailureStatus::Unreadable, kAtByte, 7, "in.gz: cannot read at byte 7: WHY"},
  {FailureStatus::Unwritable, kAtOffset, std::nullopt, "in.gz: cannot write: WHY"},
  {FailureStatus::Unwritable, kAtOffset, 7, "in.gz: cannot write at offset 7: WHY"},
  {FailureStatus::Unwritable, kAtByte, std::nullopt, "in.gz: cannot write: WHY"},
  {FailureStatus::Unwritable, kAtByte, 7, "in.gz: cannot write at byte 7: WHY"},
  {FailureStatus::Damaged, kAtOffset, std::nullopt, "in.gz: damaged: WHY"},
  {FailureStatus::Damaged, kAtOffset, 7, "in.gz: damaged at offset 7: WHY"},
  {FailureStatus::Damaged, kAtByte, std::nullopt, "in.gz: WHY"},
  {FailureStatus::Damaged, kAtByte, 7, "in.gz: WHY (at byte 7 of the file)"},
  {FailureStatus::Cut, kAtOffset, std::nullopt, "in.gz: damaged: WHY"},
  {FailureStatus::Cut, kAtOffset, 7, "in.gz: damaged at offset 7: WHY"},
  {FailureStatus::Cut, kAtByte, std::nullopt, "in.gz: WHY"},
  {FailureStatus::Cut, kAtByte, 7, "in.gz: WHY (at byte 7 of the file)"},
  {FailureStatus::Malformed, kAtOffset, std::nullopt, "in.gz: malformed: WHY"},
  {FailureStatus::Malformed, kAtOffset, 7, "in.gz: malformed at offset 7: WHY"},
  {FailureStatus::Malformed, kAtByte, std::nullopt, "in.gz: WHY"},
  {FailureStatus::Malformed, kAtByte, 7, "in.gz: WHY (at byte 7 of the file)"},
  {FailureStatus::Refused, kAtOffset, std::nullopt, "in.gz: refused: WHY"},
  {FailureStatus::Refused, kAtOffset, 7, "in.gz: refused at offset 7: WHY"},
  {FailureStatus::Refused, kAtByte, std::nullopt, "in.gz: WHY"},
  {FailureStatus::Refused, kAtByte, 7, "in.gz: WHY (at byte 7 of the file)"},
};

TEST(FailureTest, EachStatusInEachWording)
{
  for (const Row& row : kRows) {
    Failure failure;
    failure.status = row.status;
    failure.path = "in.gz";
    failure.offset = row.offset;
    failure.reason = row.status == FailureStatus::None ? "" : "WHY";
    failure.wording = row.wording;
    EXPECT_EQ(Describe(failure), row.text) << static_cast<int>(row.status) << " " << static_cast<int>(row.wording)
                                           << " " << row.offset.value_or(UINT64_MAX);
    EXPECT_EQ(failure.Failed(), row.status != FailureStatus::None);
  }
}

TEST(FailureTest, OffsetZeroAndLargeAreSaid)
{
  Failure failure;
  failure.status = FailureStatus::Unreadable;
  failure.path = "d";
  failure.reason = "Is a directory";
  failure.offset = 0;
  EXPECT_EQ(Describe(failure), "d: cannot read at offset 0: Is a directory");
  failure.offset = UINT64_MAX;
  EXPECT_EQ(Describe(failure), "d: cannot read at offset 18446744073709551615: Is a directory");
}

TEST(FailureTest, TextInputFailures)
{
  EXPECT_EQ(TextFailure("f", TextStatus::Whole, "", 9).status, FailureStatus::None);
  const Failure unopened = TextFailure("f", TextStatus::Unopened, "No such file or directory", 9);
  EXPECT_EQ(unopened.status, FailureStatus::Unopened);
  EXPECT_FALSE(unopened.offset.has_value());
  const Failure unreadable = TextFailure("f", TextStatus::Unreadable, "Is a directory", 0);
  EXPECT_EQ(unreadable.status, FailureStatus::Unreadable);
  EXPECT_EQ(unreadable.offset, 0u);
  EXPECT_EQ(TextFailure("f", TextStatus::Damaged, "x", 3).status, FailureStatus::Damaged);
  const Failure cut = TextFailure("f", TextStatus::Damaged, "x", 3, true);
  EXPECT_EQ(cut.status, FailureStatus::Cut);
  EXPECT_EQ(cut.offset, 3u);
  EXPECT_EQ(cut.wording, FailureWording::AtOffset);

  // The describer of the text input words them as it always has.
  EXPECT_EQ(DescribeFailure("f", TextStatus::Whole, "", 9), "f");
  EXPECT_EQ(DescribeFailure("f", TextStatus::Unopened, "No such file or directory", 9),
            "f: cannot open: No such file or directory");
  EXPECT_EQ(DescribeFailure("f", TextStatus::Unreadable, "Is a directory", 0),
            "f: cannot read at offset 0: Is a directory");
  EXPECT_EQ(DescribeFailure("f", TextStatus::Damaged, "the file ends inside a gzip member", 12),
            "f: damaged at offset 12: the file ends inside a gzip member");
  EXPECT_EQ(Describe(cut), "f: damaged at offset 3: x");
}

}  // namespace
