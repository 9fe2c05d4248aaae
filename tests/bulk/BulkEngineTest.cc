// The bulk engine's switch of answerers (a database reloaded under a
// stream): on one worker and on several, every block read before the switch
// is answered by the old answerers and written before any block of the new
// ones is answered; the block just read and those after go to the new ones,
// a block always wholly to one set; the lines come out whole and in order.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CaptureOutput.hh"
#include "ostrel/bulk/BulkEngine.hh"
#include "ostrel/bulk/LineScan.hh"

namespace {

using namespace Ravek::Ostrel;

// Writes each line back after its set's tag ("old 0000017"); counts the
// blocks its set is answering now.
class TagAnswerer final : public BulkAnswerer {
public:
  TagAnswerer(std::string tag, std::atomic<int>& busy, std::atomic<int>& otherBusy, std::atomic<int>& overlaps)
    : _tag(std::move(tag)), _busy(busy), _otherBusy(otherBusy), _overlaps(overlaps)
  {}
  void AnswerBlock(std::string_view text, BulkBlockOutput& out) override
  {
    ++_busy;
    if (_otherBusy.load() != 0)
      ++_overlaps;
    uint64_t lines = 0;
    for (const char *p = text.data(), *end = p + text.size(); p != end;) {
      const size_t length = LineScan::LineLength(p, end);
      out.Text().Put(_tag + " " + std::string(p, length) + "\n");
      ++lines;
      p = length == static_cast<size_t>(end - p) ? end : p + length + 1;
    }
    out.SetLines(lines);
    --_busy;
  }

private:
  std::string _tag;
  std::atomic<int>& _busy;
  std::atomic<int>& _otherBusy;
  std::atomic<int>& _overlaps;
};

TEST(BulkEngineTest, SwitchesAnswerersAtABlockBoundary)
{
  // Lines of 8 bytes in blocks of 64: 8 lines a block, read from a file
  // (which never makes a read wait, so the blocks are these).
  constexpr int kLines = 2000;
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  for (int i = 0; i < kLines; ++i)
    std::fprintf(file, "%07d\n", i);
  std::fflush(file);
  for (const unsigned threads : {1u, 4u}) {
    for (const int switchAt : {1, 2, 37}) {
      SCOPED_TRACE(std::to_string(threads) + " workers, switched at block " + std::to_string(switchAt));
      std::atomic<int> oldBusy{0}, newBusy{0}, overlaps{0};
      std::vector<std::unique_ptr<TagAnswerer>> olds, news;
      std::vector<BulkAnswerer*> oldSet, newSet;
      for (unsigned i = 0; i < threads; ++i) {
        oldSet.push_back(olds.emplace_back(std::make_unique<TagAnswerer>("old", oldBusy, newBusy, overlaps)).get());
        newSet.push_back(news.emplace_back(std::make_unique<TagAnswerer>("new", newBusy, oldBusy, overlaps)).get());
      }
      ASSERT_EQ(::lseek(fileno(file), 0, SEEK_SET), 0);
      int checks = 0, switches = 0;
      BulkResult result;
      const std::string text = OstrelTest::CaptureOutput([&](OutputBuffer& out) {
        BulkEngine engine(oldSet, {64});
        result = engine.Run(
          fileno(file), out, {},
          [&] { return ++checks == switchAt ? BulkEngine::Verdict::kSwitch : BulkEngine::Verdict::kGoOn; },
          [&]() -> std::span<BulkAnswerer* const> {
            ++switches;
            return newSet;
          });
      });
      EXPECT_EQ(result.lines, uint64_t{kLines});
      EXPECT_FALSE(result.stopped);
      EXPECT_EQ(switches, 1);
      EXPECT_EQ(checks, kLines / 8);
      EXPECT_EQ(overlaps.load(), 0);
      std::string want;
      char line[32];
      for (int i = 0; i < kLines; ++i) {
        std::snprintf(line, sizeof line, "%s %07d\n", i < 8 * (switchAt - 1) ? "old" : "new", i);
        want += line;
      }
      EXPECT_EQ(text, want);
    }
  }
  std::fclose(file);
}

TEST(BulkEngineTest, StopsWhenTheBlockCheckSaysSo)
{
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  for (int i = 0; i < 100; ++i)
    std::fprintf(file, "%07d\n", i);
  std::fflush(file);
  for (const unsigned threads : {1u, 3u}) {
    std::atomic<int> busy{0}, none{0}, overlaps{0};
    std::vector<std::unique_ptr<TagAnswerer>> answerers;
    std::vector<BulkAnswerer*> set;
    for (unsigned i = 0; i < threads; ++i)
      set.push_back(answerers.emplace_back(std::make_unique<TagAnswerer>("a", busy, none, overlaps)).get());
    ASSERT_EQ(::lseek(fileno(file), 0, SEEK_SET), 0);
    int checks = 0;
    BulkResult result;
    const std::string text = OstrelTest::CaptureOutput([&](OutputBuffer& out) {
      BulkEngine engine(set, {64});
      result = engine.Run(
        fileno(file), out, {}, [&] { return ++checks == 3 ? BulkEngine::Verdict::kStop : BulkEngine::Verdict::kGoOn; },
        {});
    });
    // Two blocks answered; the third, read when the check said stop, not.
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.lines, 16u);
    EXPECT_EQ(text.size(), 16u * 10);
  }
  std::fclose(file);
}

}  // namespace
