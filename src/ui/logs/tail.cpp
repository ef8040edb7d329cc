#include "ui/logs/tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include "core/base/context.hpp"
#include "core/base/files.hpp"
#include "platform/watch.hpp"
#include "ui/logs/lines.hpp"

namespace brinwex::logs {
namespace {

constinit const errors::Sentinel ErrQueueClosed{"logs: batch queue closed"};

errors::Error readError(const std::string& step, const std::string& path, int err) {
  return errors::Error::New("logs: " + step + " " + path + ": " + base::ErrnoText(err));
}

// Where a new pass starts: just after the file's last "\n", so a line being
// written when the pass starts arrives whole once it is finished; 0 when
// the file does not exist. A last line longer than the line limit is left
// at the start of the window searched, where it is skipped as too long.
std::int64_t startOffset(const std::string& path) {
  const internal::OpenedLog opened = internal::openLogFile(path);
  const int fd = opened.fd.Get();
  if (fd < 0) return 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  const std::int64_t size = st.st_size;
  const std::int64_t window = std::min<std::int64_t>(size, std::int64_t(kMaxLineBytes) + 2);
  // Not zero-filled: only the bytes read are searched.
  const std::unique_ptr<char[]> buf(new char[std::size_t(window)]);
  std::int64_t got = 0;
  while (got < window) {
    const ssize_t n = ::pread(fd, buf.get() + got, std::size_t(window - got), size - window + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  if (got < window) return size;
  const std::size_t nl = std::string_view(buf.get(), std::size_t(window)).rfind('\n');
  if (nl != std::string::npos) return size - window + std::int64_t(nl) + 1;
  return size - window;
}

}  // namespace

// ---- Reading

AppendedLines readAppendedLines(const std::string& path, std::int64_t offset, std::size_t maxEntries,
                                const ReadHooks& hooks) {
  AppendedLines r;
  r.offset = offset;
  const internal::OpenedLog opened = internal::openLogFile(path);
  if (!opened.fd) {
    r.err = opened.err;
    return r;
  }
  const int fd = opened.fd.Get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    r.err = readError("stat", path, errno);
    return r;
  }
  // Shorter than where the last read ended: truncated in place (copy and
  // truncate rotation). All it holds was written since, so read it from the
  // start; taking its size instead would lose what was appended before this
  // read.
  if (st.st_size < offset) offset = 0;
  if (::lseek(fd, offset, SEEK_SET) < 0) {
    r.err = readError("seek", path, errno);
    return r;
  }
  internal::LineReader reader(fd, offset, kMaxLineBytes);
  std::string_view line;
  while (r.entries.size() < maxEntries) {
    using Status = internal::LineReader::Status;
    const Status s = reader.Next(line);
    if (s == Status::Line) {
      r.entries.push_back(parseLine(line));
      continue;
    }
    if (s == Status::TooLong && reader.SkipLine()) continue;
    if (reader.Errno() != 0) {
      r.entries.clear();
      r.err = readError("read", path, reader.Errno());
      return r;
    }
    break;
  }
  r.more = r.entries.size() >= maxEntries;
  if (hooks.atEnd) hooks.atEnd();
  r.offset = reader.Consumed();
  return r;
}

// ---- One pass

errors::Error TailFile(base::StopToken stop, const std::string& path, Batches& out,
                       const std::function<void()>& onReady, const std::function<void()>& onRead) {
  auto made = platform::NewWatcher();
  if (!made) return made.error();
  const std::shared_ptr<platform::Watcher> watcher(std::move(*made));
  // A stop request closes the watcher, which ends a blocked Read; when the
  // stop came first it runs here at once, and Add or Read then fails.
  const base::StopCallback closeOnStop(stop, [watcher] { watcher->Close(); });
  const auto stopped = [&]() -> errors::Error {
    if (stop.StopRequested()) return base::ErrCanceled;
    return {};
  };

  const std::string file = base::CleanPath(path);
  if (auto err = watcher->Add(file)) {
    if (auto s = stopped()) return s;
    if (!errors::Is(err, platform::ErrWatchNotExist)) return err;
    if (auto dirErr = watcher->Add(base::DirName(file))) return stopped() ? stopped() : dirErr;
  }
  std::int64_t offset = startOffset(file);
  if (onReady) onReady();

  // Reads what was appended and queues it; false when cancelled meanwhile.
  auto drain = [&]() -> errors::Error {
    while (true) {
      AppendedLines r = readAppendedLines(file, offset);
      if (onRead) onRead();
      if (r.err) return {};  // keep the offset: read again at the next change
      if (!r.entries.empty()) {
        // Waits while the channel is full.
        switch (out.Send(std::move(r.entries), stop)) {
          case base::Sent::kStopped: return base::ErrCanceled;
          case base::Sent::kClosed: return stopped() ? stopped() : errors::Error(ErrQueueClosed);
          default: break;
        }
      }
      offset = r.offset;
      if (!r.more) return {};
    }
  };

  while (true) {
    if (auto err = stopped()) return err;
    auto events = watcher->Read();
    if (!events) {
      if (auto err = stopped()) return err;
      if (errors::Is(events.error(), platform::ErrWatchClosed)) return {};
      return events.error();
    }
    // One read serves every change reported together.
    bool changed = false;
    for (const platform::WatchEvent& ev : *events) {
      if (base::CleanPath(ev.path) != file) continue;
      if (ev.Has(platform::WatchRemove) || ev.Has(platform::WatchRename)) {
        if (changed) {
          if (auto err = drain()) return err;
        }
        return {};
      }
      if (ev.Has(platform::WatchCreate) || ev.Has(platform::WatchWrite)) changed = true;
    }
    if (changed) {
      if (auto err = drain()) return err;
    }
  }
}

// ---- The handle and its task

TailHandle::TailHandle(std::shared_ptr<Batches> queue)
    : ch(std::move(queue)),
      ready(std::make_shared<std::atomic<std::uint64_t>>(0)),
      reads(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

// The jthread's own destructor stops and joins the follower. The follower
// never holds its handle, so the handle is never released on its thread.
TailHandle::~TailHandle() = default;

errors::Error TailHandle::Close() {
  task.RequestStop();
  return {};
}

std::shared_ptr<TailHandle> newTailHandle(const std::string& path, TailOptions options) {
  auto ch = std::make_shared<Batches>(kTailQueueCapacity, base::WhenFull::kWait);
  auto handle = std::make_shared<TailHandle>(ch);
  handle->task = base::JThread([ch, ready = handle->ready, reads = handle->reads, path, options](base::StopToken stop) {
    while (!stop.StopRequested()) {
      (void)TailFile(
          stop, path, *ch, [&ready] { ready->fetch_add(1); }, [&reads] { reads->fetch_add(1); });
      if (!base::SleepFor(stop, options.restartDelay)) break;
    }
    ch->Close();
  });
  return handle;
}

// ---- Commands

tui::Cmd tailCmd(std::shared_ptr<Batches> ch, std::uint64_t follower) {
  if (!ch) return {};
  // It waits as long as the log is quiet: on a waiting thread, never
  // holding a command thread.
  return tui::Cmd::Waiting([ch, follower](base::StopToken stop) -> std::optional<tui::Msg> {
    auto batch = ch->Recv(std::move(stop));
    if (!batch) return std::nullopt;
    return tui::Msg(EntriesAppendedMsg{std::move(*batch), follower});
  });
}

tui::Cmd tailAgeTickCmd() {
  return tui::Tick(std::chrono::seconds(1), [](tui::TickTime t) { return tui::Msg(TailAgeTickMsg{t}); });
}

}  // namespace brinwex::logs
