// "ostrel lookup" reading queries from standard input: arbitrary bytes, the
// first choosing text or JSON answers, more-specifics, and the size of the
// blocks read (small blocks make lines span them), the second the number of
// threads (1, 2, 3 or 8) and where the lines are read from (a file mapped
// from its start or from an offset, a file read, a pipe). Every line that is not
// blank or a comment gets exactly one answer line (and its more-specific
// lines in text), no answer holds a tab or control character outside its
// separators, in JSON every answer is one JSON object naming its query,
// and the whole output is byte for byte what answering each line alone
// gives (the stream answers runs of addresses together, in blocks answered
// on several threads), the error reports too.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzSupport.hh"
#include "ostrel/bulk/BulkLookup.hh"
#include "ostrel/queries/Lookup.hh"

using namespace Ravek::Ostrel;

namespace {

// A file descriptor of a memory file holding skip newlines then bytes, read
// from the bytes.
int MemoryFile(const char* name, std::string_view bytes, size_t skip = 0)
{
  const int fd = memfd_create(name, 0);
  OSTREL_FUZZ_CHECK(fd >= 0);
  const std::string before(skip, '\n');
  OSTREL_FUZZ_CHECK(::write(fd, before.data(), skip) == static_cast<ssize_t>(skip));
  OSTREL_FUZZ_CHECK(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  OSTREL_FUZZ_CHECK(::lseek(fd, static_cast<off_t>(skip), SEEK_SET) == static_cast<off_t>(skip));
  return fd;
}

std::string ReadAll(int fd)
{
  OSTREL_FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 2)
    return 0;
  const bool json = data[0] & 1;
  const bool more = data[0] & 2;
  const size_t blockSize = 1 + (data[0] >> 2) * 97;
  constexpr unsigned kThreads[] = {1, 2, 3, 8};
  const unsigned threads = kThreads[data[1] & 3];
  const std::string_view input = OstrelFuzz::AsText(data + 2, size - 2);
  static const QueryEngine engine = [] {
    QueryEngine e;
    e.UseCoalescedTable(OstrelFuzz::SmallDb());
    return e;
  }();

  // Mapped from the start, mapped from an offset, read, a pipe.
  const unsigned from = data[1] >> 2 & 3;
  const size_t skip = from == 1 ? 1 + (data[1] >> 4) * 613 : 0;
  int in;
  std::thread writer;
  if (from == 3) {
    int fds[2];
    OSTREL_FUZZ_CHECK(::pipe(fds) == 0);
    in = fds[0];
    writer = std::thread([&input, out = fds[1]] {
      for (size_t at = 0; at < input.size();) {
        const ssize_t n = ::write(out, input.data() + at, input.size() - at);
        if (n <= 0)
          break;
        at += static_cast<size_t>(n);
      }
      ::close(out);
    });
  } else {
    in = MemoryFile("in", input, skip);
  }
  BlockReader::MapRegularFiles(from < 2);
  const int outFd = memfd_create("out", 0);
  OSTREL_FUZZ_CHECK(outFd >= 0);
  using Report = std::tuple<uint64_t, std::string, std::string>;
  std::vector<Report> reports, wantReports;
  LookupStreamResult result;
  {
    OutputBuffer out(outFd, 4096);
    result = AnswerLookupStream(engine, in, out, {{json, more, false}, threads, blockSize},
                                [&](uint64_t n, std::string_view why, std::string_view q) {
                                  reports.emplace_back(n, why, q);
                                });
    OSTREL_FUZZ_CHECK(!result.outputFailed && result.readError == 0);
  }
  if (writer.joinable())
    writer.join();
  else
    OSTREL_FUZZ_CHECK(::lseek(in, 0, SEEK_CUR) == static_cast<off_t>(skip + input.size()));
  const std::string text = ReadAll(outFd);
  ::close(in);
  ::close(outFd);

  // Each line alone, as the writer answers one query.
  const int aloneFd = memfd_create("alone", 0);
  OSTREL_FUZZ_CHECK(aloneFd >= 0);
  {
    OutputBuffer out(aloneFd, 4096);
    LookupWriter writer(engine, out, {json, more, false});
    uint64_t number = 0;
    for (size_t start = 0; start < input.size();) {
      size_t nl = input.find('\n', start);
      if (nl == std::string_view::npos)
        nl = input.size();
      const std::string_view line = input.substr(start, nl - start);
      start = nl + 1;
      ++number;
      if (line.size() > BlockReader::MaxLineLength) {
        const std::string echo = std::string(line.substr(0, 32)) + "...";
        writer.AnswerError(echo, "line longer than 4096 bytes");
        wantReports.emplace_back(number, "line longer than 4096 bytes", echo);
        continue;
      }
      const std::string_view q = TrimQuery(line);
      std::string why;
      if (!q.empty() && q.front() != '#' && writer.Answer(q, &why) == LookupOutcome::Error)
        wantReports.emplace_back(number, why, q);
    }
    OSTREL_FUZZ_CHECK(out.Flush());
  }
  OSTREL_FUZZ_CHECK(ReadAll(aloneFd) == text);
  OSTREL_FUZZ_CHECK(reports == wantReports);
  OSTREL_FUZZ_CHECK(result.errors == wantReports.size());
  ::close(aloneFd);

  // The queries: lines neither blank nor comments after trimming.
  uint64_t lines = 0, queries = 0;
  for (size_t start = 0; start < input.size();) {
    size_t nl = input.find('\n', start);
    if (nl == std::string_view::npos)
      nl = input.size();
    ++lines;
    const std::string_view q = TrimQuery(input.substr(start, nl - start));
    queries += nl - start > BlockReader::MaxLineLength || (!q.empty() && q.front() != '#');
    start = nl + 1;
  }
  OSTREL_FUZZ_CHECK(result.lines == lines);
  OSTREL_FUZZ_CHECK(text.empty() || text.back() == '\n');
  uint64_t answers = 0;
  for (size_t start = 0, nl; start < text.size(); start = nl + 1) {
    nl = text.find('\n', start);
    const std::string_view answer(text.data() + start, nl - start);
    for (char c : answer)
      OSTREL_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 || (c == '\t' && !json));
    if (json) {
      nlohmann::json j = nlohmann::json::parse(answer, nullptr, false);
      OSTREL_FUZZ_CHECK(j.is_object() && j.contains("query") && j.contains("match"));
      ++answers;
    } else {
      const size_t tabs = static_cast<size_t>(std::count(answer.begin(), answer.end(), '\t'));
      OSTREL_FUZZ_CHECK(tabs == 1 || tabs == 3);
      answers += answer.find("\tmore-specific") == std::string_view::npos;
    }
  }
  OSTREL_FUZZ_CHECK(answers == queries);
  return 0;
}
