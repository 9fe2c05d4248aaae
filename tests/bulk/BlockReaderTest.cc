// The block reader of the bulk engine: every line of the input, in order,
// whatever the block size, against a plain split; blocks of whole lines
// only, of bounded size; lines longer than the limit cut and the reading
// resumed at the next line, also where a long line spans blocks.
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/bulk/BlockReader.hh"

namespace {

using Ravek::Ostrel::BlockReader;
using Ravek::Ostrel::InputBlock;

constexpr size_t kMax = BlockReader::MaxLineLength;

// The lines the reader hands on from input read in blocks of blockSize, an
// over-long line marked by a leading '!' before its first kMax bytes.
std::vector<std::string> ReadLines(const std::string& input, size_t blockSize)
{
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(std::fwrite(input.data(), 1, input.size(), file), input.size());
  std::fflush(file);
  std::rewind(file);
  BlockReader reader(fileno(file), blockSize);
  std::vector<std::string> lines;
  InputBlock block;
  std::string all;
  for (;;) {
    const BlockReader::Status status = reader.Next(block);
    if (status == BlockReader::Status::End)
      break;
    EXPECT_EQ(status, BlockReader::Status::Block);
    if (status != BlockReader::Status::Block)
      break;
    // Whole lines, at least one; only the input's last line may lack its
    // newline; a cut line's newline and one carried line beyond the size.
    const std::string_view text = block.Text();
    EXPECT_FALSE(text.empty());
    EXPECT_LE(text.size(), blockSize + kMax + 2);
    EXPECT_TRUE(all.empty() || all.back() == '\n') << "a block after the last line";
    all.append(text);
  }
  EXPECT_EQ(reader.Next(block), BlockReader::Status::End);
  for (size_t start = 0; start < all.size();) {
    size_t nl = all.find('\n', start);
    if (nl == std::string::npos)
      nl = all.size();
    const std::string_view line = std::string_view(all).substr(start, nl - start);
    std::string text(line.size() > kMax ? "!" : "");
    text.append(line.substr(0, kMax));
    lines.push_back(std::move(text));
    start = nl + 1;
  }
  std::fclose(file);
  return lines;
}

// Lines are what lies between newlines; a last line without one counts, an
// empty input has none. A line longer than kMax is its first kMax bytes,
// marked.
std::vector<std::string> Split(const std::string& input)
{
  std::vector<std::string> lines;
  size_t start = 0;
  const auto add = [&](const std::string& line) {
    std::string text(line.size() > kMax ? "!" : "");
    text.append(line, 0, kMax);
    lines.push_back(std::move(text));
  };
  for (size_t nl; (nl = input.find('\n', start)) != std::string::npos; start = nl + 1)
    add(input.substr(start, nl - start));
  if (start < input.size())
    add(input.substr(start));
  return lines;
}

TEST(BlockReaderTest, EveryLineInOrderWhateverTheBlockSize)
{
  std::mt19937 rng(3);
  const std::string alphabet = "8.1/\n\n \r";
  for (int round = 0; round < 2000; ++round) {
    std::string input(rng() % 40, ' ');
    for (char& c : input)
      c = alphabet[rng() % alphabet.size()];
    const size_t blockSize = round % 10 == 0 ? (1u << 20) : 1 + rng() % 9;
    ASSERT_EQ(ReadLines(input, blockSize), Split(input)) << "input [" << input << "], block " << blockSize;
  }
}

// Lines of about the limit, over it and far over it, with the blocks ending
// anywhere in them: the long ones come out cut and marked, and the lines
// after them whole.
TEST(BlockReaderTest, LongLinesAtBlockBoundaries)
{
  std::mt19937 rng(11);
  const size_t lengths[] = {0, 1, kMax - 1, kMax, kMax + 1, kMax + 2, 2 * kMax, 3 * kMax + 7, 20000};
  for (int round = 0; round < 300; ++round) {
    std::string input;
    for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n) {
      const size_t length = lengths[rng() % std::size(lengths)];
      for (size_t i = 0; i < length; ++i)
        input.push_back(static_cast<char>('a' + (i * 7 + static_cast<size_t>(n)) % 26));
      input.push_back('\n');
    }
    if (rng() % 2)
      input.pop_back();  // a last line without newline
    const size_t blockSizes[] = {1, 7, kMax - 1, kMax, kMax + 1, 5000, 65536};
    const size_t blockSize = blockSizes[rng() % std::size(blockSizes)];
    ASSERT_EQ(ReadLines(input, blockSize), Split(input)) << "round " << round << ", block " << blockSize;
  }
}

// With keepLongLines no byte is cut or added: the blocks' texts put
// together are the input; a block is continued exactly when the one before
// was unfinished; a block that is not unfinished ends its last line (at a
// newline, or at the end of the input); an unfinished block ends inside a
// line longer than the limit, never inside a UTF-8 sequence; blocks stay
// bounded.
TEST(BlockReaderTest, KeepsLongLinesWholeInPieces)
{
  std::mt19937 rng(5);
  const size_t lengths[] = {0, 1, kMax - 1, kMax, kMax + 1, kMax + 2, 2 * kMax, 3 * kMax + 7, 20000};
  const std::string euro = "\xe2\x82\xac";  // three bytes of one sequence
  for (int round = 0; round < 300; ++round) {
    std::string input;
    for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n) {
      const size_t length = lengths[rng() % std::size(lengths)];
      std::string line;
      while (line.size() < length)
        line += rng() % 3 == 0 ? euro : std::string(1, static_cast<char>('a' + rng() % 26));
      input += line + "\n";
    }
    if (rng() % 2)
      input.pop_back();
    const size_t blockSizes[] = {1, 7, kMax - 1, kMax, kMax + 1, 5000, 65536};
    const size_t blockSize = blockSizes[rng() % std::size(blockSizes)];
    SCOPED_TRACE("round " + std::to_string(round) + ", block " + std::to_string(blockSize));
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fwrite(input.data(), 1, input.size(), file);
    std::fflush(file);
    std::rewind(file);
    BlockReader reader(fileno(file), blockSize, true);
    InputBlock block;
    std::string all;
    bool unfinished = false;
    while (reader.Next(block) == BlockReader::Status::Block) {
      const std::string_view text = block.Text();
      EXPECT_EQ(block.Continued(), unfinished);
      EXPECT_LE(text.size(), blockSize + 2 * kMax + 2);
      EXPECT_TRUE(!text.empty() || block.Continued());
      unfinished = block.Unfinished();
      if (unfinished) {
        const size_t nl = text.rfind('\n');
        const size_t last = nl == std::string_view::npos ? text.size() : text.size() - nl - 1;
        EXPECT_TRUE(block.Continued() || last + 3 > kMax);  // up to 3 bytes kept for the next piece
        const auto end = static_cast<unsigned char>(text.back());
        EXPECT_TRUE(end != 0xe2 && end != 0x82) << "a piece ends inside a UTF-8 sequence";
      }
      all.append(text);
    }
    EXPECT_FALSE(unfinished);
    EXPECT_EQ(all, input);
    std::fclose(file);
  }
}

}  // namespace
