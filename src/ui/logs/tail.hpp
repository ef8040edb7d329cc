// The log follower: a thread that watches "brinwexd.log" (platform::Watcher),
// reads what was appended since its last read, parses it with parseLine and
// hands the entries to the UI loop in batches through a channel of 16. It
// survives the file's absence, removal, renaming (log rotation) and watcher
// failures by ending the current pass and starting a new one after a pause
// (500 ms). Also the two commands that carry its output into the UI loop:
// the wait for the next batch and the 1-second age tick. Nothing here
// reports to the user: failures end a pass or drop a read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/channel.hpp"
#include "core/base/stop.hpp"
#include "core/errors/error.hpp"
#include "tui/program_msg.hpp"
#include "ui/logs/entry.hpp"

namespace brinwex::logs {

// One batch of appended entries, in file order (the follower's message).
struct EntriesAppendedMsg {
  std::vector<Entry> entries;
  // Which follower of the model it came from (tailCmd's `follower`).
  std::uint64_t follower = 0;
};

// The age tick: the moment it fired.
struct TailAgeTickMsg {
  tui::TickTime time;
};

// The batches the follower has read and the UI loop has not taken yet.
inline constexpr std::size_t kTailQueueCapacity = 16;

// The batches between the follower and the UI loop: a channel of 16 whose
// sender (the follower) waits while it is full.
using Batches = base::Channel<std::vector<Entry>>;

// How the follower behaves; tests shorten the pause.
struct TailOptions {
  // Pause between the end of a pass and the next.
  std::chrono::milliseconds restartDelay{500};
};

// The follower handle: the queue it fills and the follower's thread, whose
// stop request is the follower's cancellation. The thread holds the queue,
// not the handle: destroying the handle stops the thread and joins it
// (within one pass), so no follower outlives its handle.
class TailHandle {
 public:
  explicit TailHandle(std::shared_ptr<Batches> ch);
  ~TailHandle();
  TailHandle(const TailHandle&) = delete;
  TailHandle& operator=(const TailHandle&) = delete;

  // Stops following: requests the thread's stop. The thread ends within one
  // pass and then closes the queue, which releases a pending tailCmd.
  // Always returns no error; safe from any thread, more than once.
  errors::Error Close();
  bool Closed() const { return task.Token().StopRequested(); }
  // Passes whose watch is in place (their offset taken), for tests that
  // must write only once a new pass follows the file.
  std::uint64_t PassesReady() const { return ready->load(); }
  // Reads of appended lines finished (each before its batch is queued), for
  // tests that must know the follower has seen a change.
  std::uint64_t ReadsDone() const { return reads->load(); }

  std::shared_ptr<Batches> ch;
  std::shared_ptr<std::atomic<std::uint64_t>> ready;
  std::shared_ptr<std::atomic<std::uint64_t>> reads;
  // The follower; stopped and joined by the destructor.
  base::JThread task;
};

// Starts the follower thread on path and returns its handle at once.
std::shared_ptr<TailHandle> newTailHandle(const std::string& path, TailOptions options = {});

// One follow pass: watch the file (its directory while it does not exist),
// start at the end of its last complete line, and on every creation or
// write of the file queue the lines appended since (waiting while out is
// full). Ends without error when the file is removed or renamed or the
// watcher stops; with base::ErrCanceled on a stop request (which closes the
// watcher, ending a blocked read); with the watcher's error otherwise.
// onReady runs once the watch is in place, onRead after each read of
// appended lines (before its batch is queued).
errors::Error TailFile(base::StopToken stop, const std::string& path, Batches& out,
                       const std::function<void()>& onReady = {}, const std::function<void()>& onRead = {});

// What readAppendedLines read.
struct AppendedLines {
  std::vector<Entry> entries;  // in file order
  std::int64_t offset = 0;     // where the next read starts
  errors::Error err;           // the read failed: no entries, offset unchanged
  bool more = false;           // stopped at maxEntries: more lines may follow
};

// Test seam: runs when the read has reached the end of the file, before it
// returns (a writer appending "during" the read).
struct ReadHooks {
  std::function<void()> atEnd;
};

// The complete lines from offset on, at most maxEntries of them, each
// through parseLine. The new offset is just after the last line read (the
// bytes consumed), never the file's size: lines appended while reading are
// read next time, and a last line without its "\n" waits for it. A line
// longer than kMaxLineBytes is skipped once its "\n" has arrived. A file
// now shorter than offset was truncated: it is read from its start.
AppendedLines readAppendedLines(const std::string& path, std::int64_t offset, std::size_t maxEntries = kMaxEntries,
                                const ReadHooks& hooks = {});

// A waiting command (tui::Cmd::Waiting) that waits for one batch and
// returns it as EntriesAppendedMsg (marked with `follower`); no message once
// the queue is closed and empty, or when the program stops.
tui::Cmd tailCmd(std::shared_ptr<Batches> ch, std::uint64_t follower = 0);

// A 1-second tick whose message is TailAgeTickMsg.
tui::Cmd tailAgeTickCmd();

}  // namespace brinwex::logs
