// Answering a stream of queries with the bulk engine, on one thread and on
// several: answers flushed when the next read would wait (a pipe written
// line by line gets each answer before its next line), the first broken
// pipe ending the run, blank and comment lines, the error lines with their
// numbers, a database written into meanwhile. Streams of random line mixes
// over random tables get, line for line, the answers and reports that
// answering each line alone gives, whatever the number of threads and the
// block size, IPv4 addresses written as IPv6 ones among them; writers on
// threads of their own that share one cache of answer texts, racing to make
// the same texts, answer runs of addresses of both families (and IPv6 runs
// holding IPv4 addresses) as a lone writer answers each query alone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CaptureOutput.hh"
#include "OstrelTestUtil.hh"
#include "ostrel/database/Database.hh"
#include "ostrel/bulk/BulkLookup.hh"
#include "ostrel/queries/Lookup.hh"
#include "ostrel/queries/Output.hh"
#include "TempDir.hh"

namespace {

using namespace Ravek;
using namespace Ravek::Ostrel;

// An engine over 8.8.8.0/24 (15169), 10.0.0.0/8 (64496 and 64497) and
// 2001:db8::/32 (64500).
const QueryEngine& SmallEngine()
{
  static OstrelTest::TempDir dir;
  static const QueryEngine engine = [] {
    AnnouncedRoutesBuilder<Ipv4Family> v4(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::KeepLast);
    AnnouncedRoutesBuilder<Ipv6Family> v6(AnnouncedRoutesBuilder<Ipv6Family>::Repeats::KeepLast);
    const uint32_t google[] = {15169}, ten[] = {64497, 64496}, doc[] = {64500};
    v4.Add(0x08080800, 24, google);
    v4.Add(0x0a000000, 8, ten);
    v6.Add(Ipv6Address(0x20010db800000000ull, 0), 32, doc);
    Failure failure;
    EXPECT_TRUE(Database::Write(dir / "small.db", v4.Build(), v6.Build(), {}, failure)) << Describe(failure);
    QueryEngine e;
    EXPECT_TRUE(e.OpenDatabase(dir / "small.db", true)) << Describe(e.LastFailure());
    return e;
  }();
  return engine;
}

// Reads one line from fd, waiting at most 30 seconds for it (a guard
// against hanging, not a measure of speed).
bool ReadLine(int fd, std::string& line)
{
  line.clear();
  for (char c;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1 || ::read(fd, &c, 1) != 1)
      return false;
    if (c == '\n')
      return true;
    line.push_back(c);
  }
}

// Queries written one at a time into a pipe that stays open: each answer
// arrives before the next query is written, though the output buffer is
// far from full.
TEST(BulkLookupTest, EachAnswerFlowsWhenItsLineIsComplete)
{
  for (unsigned threads : {1u, 3u}) {
  SCOPED_TRACE(threads);
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  LookupStreamResult result;
  std::thread answering([&] {
    OutputBuffer buffer(out[1]);
    result = AnswerLookupStream(SmallEngine(), in[0], buffer, {{}, threads});
    ::close(out[1]);
  });
  // Ends the input and waits for the answering thread, also when an
  // assertion below returns early.
  struct Finish {
    int& input;
    std::thread& thread;
    ~Finish()
    {
      if (input >= 0)
        ::close(input);
      input = -1;
      if (thread.joinable())
        thread.join();
    }
  } finish{in[1], answering};
  const std::vector<std::pair<std::string, std::string>> exchanges = {
    {"8.8.8.8\n", "8.8.8.8\t8.8.8.0/24\t15169\tlongest"},
    {"# a comment, then a query in two writes: 10.", ""},
    {"\n10.", ""},
    {"1.2.3\n", "10.1.2.3\t10.0.0.0/8\t64496_64497\tlongest"},
    {"bogus\n", "bogus\terror"},
    {"2001:db8::/48\n", "2001:db8::/48\t2001:db8::/32\t64500\tcovering"},
  };
  for (const auto& [query, answer] : exchanges) {
    ASSERT_EQ(::write(in[1], query.data(), query.size()), static_cast<ssize_t>(query.size()));
    if (answer.empty())
      continue;
    std::string line;
    ASSERT_TRUE(ReadLine(out[0], line)) << "no answer to " << query;
    EXPECT_EQ(line, answer);
  }
  ::close(in[1]);
  in[1] = -1;
  answering.join();
  std::string rest;
  EXPECT_FALSE(ReadLine(out[0], rest));  // nothing more, the end of the output
  EXPECT_TRUE(rest.empty()) << rest;
  ::close(in[0]);
  ::close(out[0]);
  EXPECT_EQ(result.lines, 5u);
  EXPECT_EQ(result.errors, 1u);
  EXPECT_EQ(result.readError, 0);
  EXPECT_FALSE(result.outputFailed);
  }
}

// A pipe written in pieces of random sizes, so that the reader often finds
// nothing ready and writes out every block in flight before it waits (the
// would-block hook, between the reads of blocks on several threads): the
// output is the same as from a file.
TEST(BulkLookupTest, APipeWrittenInPiecesGetsEveryAnswerInOrder)
{
  std::string input, want;
  for (int i = 0; i < 20000; ++i) {
    const std::string query = i % 7 == 0 ? "10.0." + std::to_string(i % 256) + ".1" : i % 5 == 0 ? "bogus" : "8.8.8.8";
    input += query + "\n";
    want += query + (query == "8.8.8.8"  ? "\t8.8.8.0/24\t15169\tlongest\n"
                     : query == "bogus" ? "\terror\n"
                                        : "\t10.0.0.0/8\t64496_64497\tlongest\n");
  }
  for (unsigned threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    std::thread writing([&] {
      std::mt19937 rng(threads);
      for (size_t at = 0; at < input.size();) {
        const size_t n = std::min<size_t>(input.size() - at, 1 + rng() % 400);
        if (::write(in[1], input.data() + at, n) != static_cast<ssize_t>(n))
          break;
        at += n;
        if (rng() % 8 == 0)
          ::usleep(20);
      }
      ::close(in[1]);
    });
    LookupStreamResult result;
    const std::string got = OstrelTest::CaptureOutput([&](OutputBuffer& out) {
      result = AnswerLookupStream(SmallEngine(), in[0], out, {{}, threads, 61});
    });
    writing.join();
    ::close(in[0]);
    EXPECT_EQ(result.lines, 20000u);
    EXPECT_EQ(got, want);
  }
}

// A database written into while a stream answers from it: the stream says
// so (sourceChanged), at the latest when its input ends; one replaced by
// rename, or not touched, is no change and the answers come from the file
// that was opened.
TEST(BulkLookupTest, ADatabaseWrittenIntoMeanwhileIsReported)
{
  OstrelTest::TempDir dir;
  const auto write = [&](const std::string& path, uint32_t origin) {
    AnnouncedRoutesBuilder<Ipv4Family> v4(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::KeepLast);
    const uint32_t origins[] = {origin};
    v4.Add(0x08080800, 24, origins);
    Failure failure;
    ASSERT_TRUE(Database::Write(path, v4.Build(), AnnouncedRoutes<Ipv6Family>(), {}, failure)) << Describe(failure);
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    bool changed;
  };
  const Case cases[] = {
    {"untouched", [](const std::string&) {}, false},
    {"replaced by rename", [&](const std::string& path) { write(path, 64511); }, false},
    {"written into (cp)", [&](const std::string& path) { std::ofstream(path, std::ios::app) << "x"; }, true},
    {"truncated", [&](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 64), 0); }, true},
  };
  const std::string queries = "8.8.8.8\n8.8.4.4\n";
  OstrelTest::WriteFile(dir / "queries", queries);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "live.db";
    write(path, 15169);
    QueryEngine engine;
    ASSERT_TRUE(engine.OpenDatabase(path, false)) << Describe(engine.LastFailure());
    EXPECT_FALSE(engine.SourceChangedInPlace());
    c.change(path);
    EXPECT_EQ(engine.SourceChangedInPlace(), c.changed);
    if (c.changed)
      continue;  // the mapping may be cut: nothing is answered from it
    const int fd = ::open((dir / "queries").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    LookupStreamResult result;
    const std::string text = OstrelTest::CaptureOutput([&](OutputBuffer& buffer) {
      result = AnswerLookupStream(engine, fd, buffer, {{}, 2});
    });
    ::close(fd);
    EXPECT_FALSE(result.sourceChanged);
    EXPECT_EQ(result.lines, 2u);
    EXPECT_EQ(text, "8.8.8.8\t8.8.8.0/24\t15169\tlongest\n8.8.4.4\tunrouted\n");
  }
}

// The stream itself stops when the database was written into: the check at
// its end (and between batches, at most once a second) tells it.
TEST(BulkLookupTest, AStreamOverAChangedDatabaseSaysSo)
{
  OstrelTest::TempDir dir;
  AnnouncedRoutesBuilder<Ipv4Family> v4(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::KeepLast);
  const uint32_t origins[] = {15169};
  v4.Add(0x08080800, 24, origins);
  Failure failure;
  ASSERT_TRUE(Database::Write(dir / "live.db", v4.Build(), AnnouncedRoutes<Ipv6Family>(), {}, failure)) << Describe(failure);
  QueryEngine engine;
  ASSERT_TRUE(engine.OpenDatabase(dir / "live.db", false)) << Describe(engine.LastFailure());
  // Written into with the same bytes: the content answered stays valid,
  // but the file is no longer the one that was opened.
  const std::string bytes = OstrelTest::ReadFile(dir / "live.db");
  OstrelTest::WriteFile(dir / "live.db", bytes + std::string(64, '\0'));
  OstrelTest::WriteFile(dir / "queries", "8.8.8.8\n");
  const int fd = ::open((dir / "queries").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  LookupStreamResult result;
  OstrelTest::CaptureOutput([&](OutputBuffer& buffer) {
    result = AnswerLookupStream(engine, fd, buffer, {{}, 2});
  });
  ::close(fd);
  EXPECT_TRUE(result.sourceChanged);
  EXPECT_FALSE(result.outputFailed);
}

// The reader of the answers leaves: the stream ends at the first failed
// write, reading no further.
TEST(BulkLookupTest, EndsAtTheFirstBrokenPipe)
{
  struct sigaction ignore {}, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  std::FILE* queries = std::tmpfile();
  ASSERT_NE(queries, nullptr);
  constexpr int kLines = 200000;
  for (int i = 0; i < kLines; ++i)
    std::fputs("8.8.8.8\n", queries);
  std::fflush(queries);
  std::rewind(queries);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);
  for (unsigned threads : {1u, 4u}) {
    std::rewind(queries);
    LookupStreamResult result;
    {
      OutputBuffer buffer(out[1], 65536);
      result = AnswerLookupStream(SmallEngine(), fileno(queries), buffer, {{}, threads, 4096});
      EXPECT_TRUE(buffer.BrokenPipe());
    }
    EXPECT_TRUE(result.outputFailed);
    EXPECT_LT(result.lines, 10000u);
  }
  ::close(out[1]);
  std::fclose(queries);
  ::sigaction(SIGPIPE, &old, nullptr);
}

// Lines that get no answer, errors and what is reported of them.
TEST(BulkLookupTest, BlankCommentAndErrorLines)
{
  const std::string input = std::string("\n  \t\r\n# 8.8.8.8\n  #x\n 8.8.8.8 \r\n8.8.8\n") + std::string(5000, '1') +
                            "\n\x01\t\\q\xff\n2001:db8::1";
  std::FILE* file = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), file);
  std::fflush(file);
  for (const auto& run : {std::pair{false, 1u}, {true, 1u}, {false, 3u}, {true, 2u}}) {
    const bool json = run.first;
    const unsigned threads = run.second;
    std::rewind(file);
    std::vector<std::tuple<uint64_t, std::string, std::string>> reports;
    LookupStreamResult result;
    const std::string got = OstrelTest::CaptureOutput([&](OutputBuffer& out) {
      result = AnswerLookupStream(SmallEngine(), fileno(file), out, {{json, false, false}, threads, 100},
                                  [&](uint64_t n, std::string_view why, std::string_view query) {
                                    reports.emplace_back(n, why, query);
                                  });
    });
    EXPECT_EQ(result.lines, 9u);
    EXPECT_EQ(result.errors, 3u);
    const std::string longEcho = std::string(32, '1') + "...";
    EXPECT_EQ(reports, (std::vector<std::tuple<uint64_t, std::string, std::string>>{
                         {6, "malformed address or prefix", "8.8.8"},
                         {7, "line longer than 4096 bytes", longEcho},
                         {8, "malformed address or prefix", "\x01\t\\q\xff"}}));
    if (!json) {
      EXPECT_EQ(got, "8.8.8.8\t8.8.8.0/24\t15169\tlongest\n"
                     "8.8.8\terror\n" + longEcho + "\terror\n"
                     "\\x01\\x09\\x5cq\\xff\terror\n"
                     "2001:db8::1\t2001:db8::/32\t64500\tlongest\n");
    } else {
      EXPECT_EQ(got, "{\"query\":\"8.8.8.8\",\"prefix\":\"8.8.8.0/24\",\"origins\":[15169],\"match\":\"longest\"}\n"
                     "{\"query\":\"8.8.8\",\"prefix\":null,\"origins\":[],\"match\":\"error\",\"error\":\"malformed address or prefix\"}\n"
                     "{\"query\":\"" + longEcho + "\",\"prefix\":null,\"origins\":[],\"match\":\"error\",\"error\":\"line longer than 4096 bytes\"}\n"
                     "{\"query\":\"\\u0001\\t\\\\q\xef\xbf\xbd\",\"prefix\":null,\"origins\":[],\"match\":\"error\",\"error\":\"malformed address or prefix\"}\n"
                     "{\"query\":\"2001:db8::1\",\"prefix\":\"2001:db8::/32\",\"origins\":[64500],\"match\":\"longest\"}\n");
    }
  }
  std::fclose(file);
}

// A stream answers as each of its lines answered alone would (the
// writer's Answer and AnswerError, one line at a time): random tables,
// random mixes of addresses (inside prefixes, anywhere, with blanks and
// carriage returns around them), prefixes, IPv6, blank and comment lines,
// malformed and over-long lines, a last line with or without its newline;
// every output option and block sizes from a few bytes up.
TEST(BulkLookupTest, StreamAnswersAsEachLineAlone)
{
  std::mt19937_64 rng(1511);
  OstrelTest::TempDir dir;
  using Report = std::tuple<uint64_t, std::string, std::string>;
  for (int table = 0; table < 3; ++table) {
    AnnouncedRoutesBuilder<Ipv4Family> v4(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::KeepLast);
    AnnouncedRoutesBuilder<Ipv6Family> v6(AnnouncedRoutesBuilder<Ipv6Family>::Repeats::KeepLast);
    std::vector<std::pair<uint32_t, unsigned>> prefixes;
    for (int i = 0; i < 4000; ++i) {
      const unsigned len = table == 2 ? 24 : static_cast<unsigned>(rng() % 33);
      const uint32_t network = Ipv4Family::Masked(static_cast<uint32_t>(rng()), len);
      std::vector<uint32_t> origins;
      // In one table a few prefixes of many origins: answers too long for
      // the cache of answer tails, in text and JSON.
      for (uint64_t k = table == 1 && rng() % 50 == 0 ? 60 : rng() % 4; k > 0; --k)
        origins.push_back(64496 + static_cast<uint32_t>(rng() % 40));
      std::sort(origins.begin(), origins.end());
      origins.erase(std::unique(origins.begin(), origins.end()), origins.end());
      v4.Add(network, len, origins);
      prefixes.emplace_back(network, len);
    }
    const uint32_t doc[] = {64500};
    v6.Add(Ipv6Address(0x20010db800000000ull, 0), 32, doc);
    const std::string path = dir / std::string("t").append(std::to_string(table)).append(".db");
    Failure failure;
    ASSERT_TRUE(Database::Write(path, v4.Build(), v6.Build(), {}, failure)) << Describe(failure);
    QueryEngine engine;
    ASSERT_TRUE(engine.OpenDatabase(path, true)) << Describe(engine.LastFailure());

    const auto Hex = [](uint32_t group) {
      char text[8];
      std::snprintf(text, sizeof text, "%X", group);
      return std::string(text);
    };
    const auto dotted = [](uint32_t a) {
      return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) +
             "." + std::to_string(a & 255);
    };
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) {
      const auto& [network, len] = prefixes[rng() % prefixes.size()];
      const uint32_t inside = network | (len == 32 ? 0 : static_cast<uint32_t>(rng()) >> len);
      const uint64_t kind = rng() % 40;
      if (kind < 20)
        lines.push_back(dotted(inside));
      else if (kind < 26)
        lines.push_back(dotted(static_cast<uint32_t>(rng())));
      else if (kind == 26)
        lines.push_back(std::string(" \t").append(dotted(inside)).append(" \r"));
      else if (kind == 27)
        lines.push_back(dotted(network) + "/" + std::to_string(len + rng() % 3));
      else if (kind == 28)
        lines.push_back(rng() % 2 ? "2001:db8::1" : "2001:db8::/48");
      else if (kind == 29)
        lines.push_back(rng() % 2 ? "" : "  ");
      else if (kind == 30)
        lines.push_back(std::string("# ").append(dotted(inside)));
      else if (kind == 31 && rng() % 4 == 0)
        lines.push_back(std::string(4090 + rng() % 20, '1'));
      else if (kind == 32)
        lines.push_back(dotted(inside) + ".");
      else if (kind == 33)
        lines.push_back(std::string("0").append(dotted(inside)));
      else if (kind == 34)
        lines.push_back("256.0.0.1");
      else if (kind == 35)
        lines.push_back(rng() % 2 ? "1.2.3.4\x01" : std::string("8.8.8.8\0", 8));
      else if (kind == 36)
        lines.push_back(rng() % 2 ? "2001:db8:" + std::to_string(rng() % 10000) + "::" + std::to_string(rng() % 100)
                                  : "2001:db8::1\r");
      else if (kind == 37 && rng() % 8 == 0)
        lines.push_back(std::string(10000 + rng() % 9000, static_cast<char>('a' + rng() % 26)));
      else if (kind == 38)  // an IPv4 address in IPv6 spellings, and as a prefix
        lines.push_back(rng() % 4 == 0   ? "::" + dotted(inside)
                        : rng() % 3 == 0 ? "::FFFF:" + Hex(inside >> 16) + ":" + Hex(inside & 0xffff)
                        : rng() % 2 == 0 ? "::ffff:" + dotted(network) + "/" + std::to_string(96 + len)
                                         : "::ffff:" + dotted(inside));
      else if (kind == 39 && rng() % 2 == 0)  // runs that mix the families
        for (int k = 0; k < 5; ++k)
          lines.push_back(k % 2 ? "2001:db8::" + std::to_string(k) : "::ffff:" + dotted(inside));
      else
        lines.push_back(dotted(inside));
    }
    std::string input;
    for (const std::string& line : lines)
      input += line + "\n";
    if (table == 1)
      input.pop_back();
    std::FILE* file = std::tmpfile();
    ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), file), input.size());
    std::fflush(file);
    // The same input after bytes that are no input, read from that offset.
    const size_t skip = 1 + rng() % 9000;
    std::FILE* offsetFile = std::tmpfile();
    const std::string before(skip, '\n');
    ASSERT_EQ(std::fwrite(before.data(), 1, before.size(), offsetFile), before.size());
    ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), offsetFile), input.size());
    std::fflush(offsetFile);

    for (int options = 0; options < 8; ++options) {
      const LookupOptions lookupOptions{(options & 1) != 0, (options & 2) != 0, (options & 4) != 0};
      // Each line alone.
      std::vector<Report> wantReports;
      const std::string want = OstrelTest::CaptureOutput([&](OutputBuffer& out) {
        LookupWriter writer(engine, out, lookupOptions);
        for (size_t i = 0; i < lines.size(); ++i) {
          if (lines[i].size() > BlockReader::MaxLineLength) {
            const std::string echo = lines[i].substr(0, 32) + "...";
            writer.AnswerError(echo, "line longer than 4096 bytes");
            wantReports.emplace_back(i + 1, "line longer than 4096 bytes", echo);
            continue;
          }
          const std::string_view query = TrimQuery(lines[i]);
          std::string why;
          if (!query.empty() && query.front() != '#' && writer.Answer(query, &why) == LookupOutcome::Error)
            wantReports.emplace_back(i + 1, why, query);
        }
      });
      const std::pair<unsigned, size_t> runs[] = {
        {1, 7}, {1, 61}, {1, 4096}, {1, BlockReader::kDefaultBlockSize}, {2, 7}, {2, 1000}, {3, 61},
        {3, 4099}, {8, 13}, {8, 777}, {8, BlockReader::kDefaultBlockSize},
        // Blocks about the size of the 64-byte chunks the lines are split
        // by, and one block for the whole input on one and on two threads.
        {1, 63}, {2, 64}, {2, 65}, {1, size_t{1} << 20}, {2, size_t{1} << 20},
      };
      // The file read, the file mapped (from its start and from an
      // offset), and a pipe.
      enum class From { Read, Mapped, Offset, Pipe };
      for (const From from : {From::Read, From::Mapped, From::Offset, From::Pipe})
      for (const auto& run : runs) {
        const unsigned threads = run.first;
        const size_t blockSize = run.second;
        int fd = fileno(file);
        int fds[2] = {-1, -1};
        std::thread writer;
        if (from == From::Offset) {
          fd = fileno(offsetFile);
          ASSERT_EQ(::lseek(fd, static_cast<off_t>(skip), SEEK_SET), static_cast<off_t>(skip));
        } else if (from == From::Pipe) {
          ASSERT_EQ(::pipe(fds), 0);
          fd = fds[0];
          writer = std::thread([&] {
            for (size_t at = 0; at < input.size();) {
              const ssize_t n = ::write(fds[1], input.data() + at, input.size() - at);
              if (n <= 0)
                break;
              at += static_cast<size_t>(n);
            }
            ::close(fds[1]);
          });
        } else {
          std::rewind(file);
        }
        BlockReader::MapRegularFiles(from != From::Read);
        std::vector<Report> reports;
        LookupStreamResult result;
        const std::string got = OstrelTest::CaptureOutput([&](OutputBuffer& out) {
          result = AnswerLookupStream(engine, fd, out, {lookupOptions, threads, blockSize},
                                      [&](uint64_t n, std::string_view why, std::string_view query) {
                                        reports.emplace_back(n, why, query);
                                      });
        });
        BlockReader::MapRegularFiles(false);
        if (from == From::Pipe) {
          writer.join();
          ::close(fds[0]);
        } else {
          EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>((from == From::Offset ? skip : 0) + input.size()));
        }
        ASSERT_EQ(got, want) << "table " << table << ", options " << options << ", " << threads << " threads, blocks of "
                             << blockSize << ", from " << static_cast<int>(from);
        ASSERT_EQ(reports, wantReports);
        EXPECT_EQ(result.lines, lines.size());
        EXPECT_EQ(result.errors, wantReports.size());
        EXPECT_FALSE(result.outputFailed);
      }
    }
    std::fclose(file);
    std::fclose(offsetFile);
  }
}

TEST(BulkLookupTest, WritersSharingACacheAnswerAsOneAlone)
{
  // Many entries and origin sets, each answer's texts made at the same time
  // by every writer: the first to publish a text wins, the others use it.
  std::mt19937_64 rng(97);
  OstrelTest::TempDir dir;
  AnnouncedRoutesBuilder<Ipv4Family> v4(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::KeepLast);
  AnnouncedRoutesBuilder<Ipv6Family> v6(AnnouncedRoutesBuilder<Ipv6Family>::Repeats::KeepLast);
  std::vector<std::string> queries;
  std::vector<uint32_t> addrs;
  for (uint32_t i = 0; i < 3000; ++i) {
    std::vector<uint32_t> origins;
    for (uint64_t k = rng() % 5; k > 0; --k)
      origins.push_back(64496 + static_cast<uint32_t>(rng() % 60));
    std::sort(origins.begin(), origins.end());
    origins.erase(std::unique(origins.begin(), origins.end()), origins.end());
    v4.Add(0x0b000000 | i << 8, 24, origins);
    v6.Add(Ipv6Address(0x20010db800000000ull | uint64_t{i} << 16, 0), 48, origins);
    const uint32_t addr = 0x0b000000 | i << 8 | static_cast<uint32_t>(rng() % 256);
    addrs.push_back(addr);
    queries.push_back(Ipv4Address(addr).ToString());
  }
  const std::string path = dir / "shared.db";
  Failure failure;
  ASSERT_TRUE(Database::Write(path, v4.Build(), v6.Build(), {}, failure)) << Describe(failure);
  QueryEngine engine;
  ASSERT_TRUE(engine.OpenDatabase(path, true)) << Describe(engine.LastFailure());
  std::vector<std::string_view> views(queries.begin(), queries.end());
  // IPv6 addresses inside the /48s and outside them, among them the IPv4
  // addresses as ::ffff:a.b.c.d (one run of 150, longer than a batch, and
  // some alone) and ::a.b.c.d, and prefixes.
  std::vector<std::string> queries6, others;
  std::vector<Ipv6Address> addrs6;
  for (uint32_t i = 0; i < 3000; ++i) {
    Ipv6Address addr((i % 5 == 0 ? 0x20010db900000000ull : 0x20010db800000000ull) | uint64_t{i} << 16 | (rng() & 0xffff), rng());
    if ((i >= 1000 && i < 1150) || i % 11 == 3)
      addr = Ipv6Address(0, uint64_t{0xffff} << 32 | addrs[i]);
    else if (i % 13 == 4)
      addr = Ipv6Address(0, addrs[i]);
    addrs6.push_back(addr);
    queries6.push_back(addr.ToString());
  }
  std::vector<std::string_view> views6(queries6.begin(), queries6.end());
  for (uint32_t i = 0; i < 3000; i += 7) {
    others.push_back("2001:db8:" + std::to_string(i) + "::/64");
    others.push_back(queries[i] + "/30");
  }

  for (int options = 0; options < 8; ++options) {
    const LookupOptions lookupOptions{(options & 1) != 0, (options & 2) != 0, (options & 4) != 0};
    const auto answerAll = [&](LookupWriter& writer) {
      writer.AnswerAddresses(views, addrs);
      writer.AnswerAddresses(views6, addrs6);
      for (const std::string& query : others)
        writer.Answer(query);
    };
    // Each query alone.
    const std::string want = OstrelTest::CaptureOutput([&](OutputBuffer& out) {
      LookupWriter writer(engine, out, lookupOptions);
      for (const auto* list : {&queries, &queries6, &others})
        for (const std::string& query : *list)
          writer.Answer(query);
    });
    LookupTextCache shared;
    constexpr int kThreads = 6;
    std::string got[kThreads];
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        got[t] = OstrelTest::CaptureOutput([&](OutputBuffer& out) {
          LookupWriter writer(engine, out, lookupOptions, &shared);
          // All start together, so that they race for the same texts.
          waiting.fetch_sub(1);
          while (waiting.load() != 0)
            std::this_thread::yield();
          answerAll(writer);
        });
      });
    for (std::thread& thread : threads)
      thread.join();
    for (int t = 0; t < kThreads; ++t)
      ASSERT_EQ(got[t], want) << "options " << options << ", writer " << t;
  }
}

}  // namespace
