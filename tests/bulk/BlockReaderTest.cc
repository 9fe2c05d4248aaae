// The block reader of the bulk engine: every line of the input, in order,
// whatever the block size, against a plain split; blocks of whole lines
// only, of bounded size; lines longer than the limit cut and the reading
// resumed at the next line, also where a long line spans blocks; the same
// from a mapped file, one read from an offset, and a pipe.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/bulk/BlockReader.hh"

namespace {

using Ravek::Ostrel::BlockReader;
using Ravek::Ostrel::InputBlock;

constexpr size_t kMax = BlockReader::MaxLineLength;

// Where the reader reads from: a file from its start, a file from an
// offset (bytes before it that are no input), a pipe written meanwhile.
struct Source {
  size_t skip = 0;  // the bytes before the input in the file
  bool pipe = false;
};

// Counts the blocks that were views into a mapping.
size_t gViews = 0;

// The lines the reader hands on from input read in blocks of blockSize, an
// over-long line marked by a leading '!' before its first kMax bytes.
std::vector<std::string> ReadLines(const std::string& input, size_t blockSize, Source source = {})
{
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  int fds[2] = {-1, -1};
  std::thread writer;
  int fd = fileno(file);
  if (source.pipe) {
    EXPECT_EQ(::pipe(fds), 0);
    fd = fds[0];
    writer = std::thread([&] {
      for (size_t at = 0; at < input.size();) {
        const ssize_t n = ::write(fds[1], input.data() + at, std::min<size_t>(input.size() - at, 5000));
        if (n <= 0)
          break;
        at += static_cast<size_t>(n);
      }
      ::close(fds[1]);
    });
  } else {
    const std::string before(source.skip, '\n');
    EXPECT_EQ(std::fwrite(before.data(), 1, before.size(), file), before.size());
    EXPECT_EQ(std::fwrite(input.data(), 1, input.size(), file), input.size());
    std::fflush(file);
    EXPECT_EQ(::lseek(fd, static_cast<off_t>(source.skip), SEEK_SET), static_cast<off_t>(source.skip));
  }
  std::vector<std::string> lines;
  InputBlock block;
  std::string all;
  BlockReader reader(fd, blockSize);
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
    gViews += BlockReader::InMapping(text.data());
    all.append(text);
  }
  EXPECT_EQ(reader.Next(block), BlockReader::Status::End);
  if (source.pipe) {
    writer.join();
    ::close(fds[0]);
  } else {
    // The offset left at the end, as reading to the end leaves it.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(source.skip + input.size()));
  }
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

// Mapping on for the run of one test.
struct Mapped {
  Mapped() { BlockReader::MapRegularFiles(true); }
  ~Mapped() { BlockReader::MapRegularFiles(false); }
};

// Inputs of random lines, long lines among them, of sizes about pages and
// blocks, read from a mapped file from its start and from an offset (so that
// the input's end falls anywhere in a page, within LineScan::kReadPast of
// its end too), and from a pipe: the lines of a plain split.
TEST(BlockReaderTest, TheSameLinesFromAMappedFileAnOffsetAndAPipe)
{
  const Mapped mapped;
  std::mt19937 rng(17);
  const std::string alphabet = "8.1/\n\n\n \r";
  gViews = 0;
  for (int round = 0; round < 600; ++round) {
    const size_t sizes[] = {rng() % 40, rng() % 5000, 4096 - rng() % 70, 8192 + rng() % 3, rng() % 40000};
    std::string input(sizes[rng() % std::size(sizes)], ' ');
    for (char& c : input)
      c = alphabet[rng() % alphabet.size()];
    for (int n = static_cast<int>(rng() % 3); n > 0 && !input.empty(); --n) {
      // A line over the limit, perhaps to the end of the input.
      const size_t at = rng() % input.size();
      const size_t length = std::min(input.size() - at, kMax - 2 + rng() % (3 * kMax));
      std::fill_n(input.begin() + static_cast<std::ptrdiff_t>(at), length, 'x');
    }
    const size_t blockSizes[] = {1, 7, 100, kMax, 5000, 65536, 1u << 20};
    const size_t blockSize = blockSizes[rng() % std::size(blockSizes)];
    const Source sources[] = {{}, {1 + rng() % 9000, false}, {0, true}};
    for (const Source& source : sources)
      ASSERT_EQ(ReadLines(input, blockSize, source), Split(input))
        << "round " << round << ", block " << blockSize << ", skip " << source.skip << (source.pipe ? ", pipe" : "");
  }
  EXPECT_GT(gViews, 0u);
}

// A mapped file appended to while read: the lines past its size at the
// start are read too, and the offset is left at the new end.
TEST(BlockReaderTest, AMappedFileThatGrowsIsReadToItsNewEnd)
{
  const Mapped mapped;
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::string first;
  for (int i = 0; i < 20000; ++i)
    first += std::to_string(i) + "\n";
  const std::string more = "appended\nand a last line";
  ASSERT_EQ(std::fwrite(first.data(), 1, first.size() - 3, file), first.size() - 3);
  std::fflush(file);
  std::rewind(file);
  BlockReader reader(fileno(file), 4096);
  InputBlock block;
  ASSERT_EQ(reader.Next(block), BlockReader::Status::Block);
  EXPECT_TRUE(BlockReader::InMapping(block.Text().data()));
  std::string all(block.Text());
  // The rest of the unfinished line, then more.
  ASSERT_EQ(::pwrite(fileno(file), first.data() + first.size() - 3, 3, static_cast<off_t>(first.size() - 3)), 3);
  ASSERT_EQ(::pwrite(fileno(file), more.data(), more.size(), static_cast<off_t>(first.size())),
            static_cast<ssize_t>(more.size()));
  while (reader.Next(block) == BlockReader::Status::Block)
    all.append(block.Text());
  EXPECT_EQ(all, first + more);
  EXPECT_EQ(::lseek(fileno(file), 0, SEEK_CUR), static_cast<off_t>(first.size() + more.size()));
  std::fclose(file);
}

}  // namespace
