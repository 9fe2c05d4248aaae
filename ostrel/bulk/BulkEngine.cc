#include "ostrel/bulk/BulkEngine.hh"

#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace Ravek::Ostrel {

unsigned DefaultThreads()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

BulkEngine::BulkEngine(std::span<BulkAnswerer* const> answerers, BulkOptions options)
  : _answerers(answerers.begin(), answerers.end()), _options(options)
{}

namespace {

// A block on its way: read, answered, written.
struct Slot {
  InputBlock input;
  BulkBlockOutput output;
  bool answered = false;  // guarded by the engine's mutex while in flight
};

}  // namespace

BulkResult BulkEngine::Run(int fd, OutputBuffer& out, const NoteHandler& onNote, const StopCheck& stop)
{
  // The stop check between blocks, at most once a second: one stat(2) of a
  // database, say, not one per block.
  using Clock = std::chrono::steady_clock;
  Clock::time_point lastCheck = Clock::now();
  BlockCheck check;
  if (stop)
    check = [&] {
      if (const Clock::time_point now = Clock::now(); now - lastCheck >= std::chrono::seconds(1)) {
        lastCheck = now;
        if (stop())
          return Verdict::kStop;
      }
      return Verdict::kGoOn;
    };
  BulkResult result = Run(fd, out, onNote, check, {});
  // Once at the end, for a change since the last look.
  if (!result.stopped && !result.outputFailed && stop)
    result.stopped = stop();
  return result;
}

BulkResult BulkEngine::Run(int fd, OutputBuffer& out, const NoteHandler& onNote, const BlockCheck& check,
                           const Switch& switchTo)
{
  BulkResult result;
  BlockReader reader(fd, _options.blockSize);
  // The answerers of now: switched under the workers' mutex, when no
  // worker holds a block.
  std::vector<BulkAnswerer*> answerers = _answerers;
  // The output of a block into out, each note after what precedes it.
  uint64_t linesBefore = 0;
  const auto emit = [&](BulkBlockOutput& block) {
    if (!out.Failed()) {
      const std::string_view text = block._text.Held();
      size_t from = 0;
      for (BulkBlockOutput::Placed& placed : block._notes) {
        out.Put(text.substr(from, placed.at - from));
        from = placed.at;
        ++result.notes;
        placed.note.line += linesBefore;
        if (onNote)
          onNote(placed.note);
      }
      out.PutBlock(text.substr(from));
      result.lines += block._lines;
    }
    linesBefore += block._lines;
    block._text.Clear();
    block._notes.clear();
    block._lines = 0;
    return !out.Failed();
  };

  // Whether the block just read is to be answered; false ends the reading.
  // drain answers and writes every block read before (false when the
  // output failed); the switch happens after it.
  const auto goOn = [&](BlockReader::Status status, auto&& drain, auto&& use) {
    if (status == BlockReader::Status::Error)
      result.readError = reader.ErrorNumber();
    if (status != BlockReader::Status::Block)
      return false;
    if (!check)
      return true;
    switch (check()) {
      case Verdict::kGoOn: return true;
      case Verdict::kStop: result.stopped = true; return false;
      case Verdict::kSwitch:
        if (!drain())
          return false;
        if (switchTo)
          use(switchTo());
        return true;
    }
    return true;
  };

  if (_answerers.size() == 1) {
    // Straight into out, each note handed on as it is made.
    Slot slot;
    BulkBlockOutput& block = slot.output;
    block._target = &out;
    block._direct = [&](uint64_t line, std::string_view reason, std::string_view text) {
      ++result.notes;
      if (onNote)
        onNote({linesBefore + line, std::string(reason), std::string(text)});
    };
    reader.OnWouldBlock([&out] { out.Flush(); });
    for (;;) {
      const BlockReader::Status status = reader.Next(slot.input);
      // Each block is written as it is answered: nothing is in flight.
      const auto drain = [&] { return !out.Failed(); };
      const auto use = [&](std::span<BulkAnswerer* const> next) { answerers.assign(next.begin(), next.end()); };
      if (!goOn(status, drain, use)) {
        result.outputFailed |= out.Failed();
        break;
      }
      answerers[0]->AnswerBlock(slot.input.Text(), block);
      result.lines += block._lines;
      linesBefore += block._lines;
      if (out.Failed()) {
        result.outputFailed = true;
        break;
      }
    }
  } else {
    std::mutex mutex;
    std::condition_variable toAnswer, answered;
    std::deque<Slot*> queue;  // read, not yet taken by a worker
    bool quit = false;
    std::vector<std::thread> workers;
    for (size_t i = 0; i < answerers.size(); ++i) {
      workers.emplace_back([&, i] {
        std::unique_lock lock(mutex);
        for (;;) {
          toAnswer.wait(lock, [&] { return quit || !queue.empty(); });
          if (queue.empty())
            return;
          Slot* slot = queue.front();
          queue.pop_front();
          BulkAnswerer* const answerer = answerers[i];
          lock.unlock();
          answerer->AnswerBlock(slot->input.Text(), slot->output);
          lock.lock();
          slot->answered = true;
          answered.notify_all();
        }
      });
    }
    // Two blocks per worker in flight: one answered while the other waits
    // to be written or read into.
    std::vector<std::unique_ptr<Slot>> slots;
    std::vector<Slot*> spare;
    for (size_t i = 0; i < 2 * _answerers.size(); ++i)
      spare.push_back(slots.emplace_back(std::make_unique<Slot>()).get());
    std::deque<Slot*> inOrder;  // in flight, in input order
    const auto frontAnswered = [&] {
      std::lock_guard lock(mutex);
      return inOrder.front()->answered;
    };
    // Writes the first block in flight, once answered.
    const auto writeFirst = [&] {
      Slot* slot = inOrder.front();
      {
        std::unique_lock lock(mutex);
        answered.wait(lock, [&] { return slot->answered; });
        slot->answered = false;
      }
      inOrder.pop_front();
      spare.push_back(slot);
      return emit(slot->output);
    };
    reader.OnWouldBlock([&] {
      while (!inOrder.empty())
        writeFirst();
      out.Flush();
    });
    for (;;) {
      bool written = true;
      while (written && !inOrder.empty() && (spare.empty() || frontAnswered()))
        written = writeFirst();
      if (!written) {
        result.outputFailed = true;
        break;
      }
      // Taken out of the spares first: the would-block hook, inside Next,
      // gives written slots back.
      Slot* slot = spare.back();
      spare.pop_back();
      const BlockReader::Status status = reader.Next(slot->input);
      if (out.Failed()) {
        // Failed in the would-block hook.
        spare.push_back(slot);
        result.outputFailed = true;
        break;
      }
      const auto drain = [&] {
        while (!inOrder.empty())
          if (!writeFirst())
            return false;
        return true;
      };
      const auto use = [&](std::span<BulkAnswerer* const> next) {
        std::lock_guard lock(mutex);
        answerers.assign(next.begin(), next.end());
      };
      if (!goOn(status, drain, use)) {
        spare.push_back(slot);
        result.outputFailed |= out.Failed();
        break;
      }
      inOrder.push_back(slot);
      {
        std::lock_guard lock(mutex);
        queue.push_back(slot);
      }
      toAnswer.notify_one();
    }
    while (!inOrder.empty())
      if (!writeFirst())
        result.outputFailed = true;
    {
      std::lock_guard lock(mutex);
      quit = true;
    }
    toAnswer.notify_all();
    for (std::thread& worker : workers)
      worker.join();
  }
  if (!out.Flush())
    result.outputFailed = true;
  return result;
}

}  // namespace Ravek::Ostrel
