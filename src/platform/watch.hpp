// File-change notification: a Watcher reports creations, writes, removals,
// renames and attribute changes of watched files and of the entries of
// watched directories (inotify on Linux, kqueue on macOS). Used by the log
// viewer's follower. Failures are errors::Error values; watching a path that
// does not exist fails with an error wrapping ErrWatchNotExist.
//
//   auto w = platform::NewWatcher();          // one per follow pass
//   (*w)->Add("/var/log/x.log");              // or its directory
//   auto events = (*w)->Read();               // blocks until something happens
//   ... from another thread: (*w)->Close();   // Read returns ErrWatchClosed
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/errors/error.hpp"

namespace brinwex::platform {

// What happened to a path; an event may carry more than one.
enum WatchOp : std::uint32_t {
  WatchCreate = 1u << 0,  // an entry appeared in a watched directory
  WatchWrite = 1u << 1,   // the file's content changed
  WatchRemove = 1u << 2,  // the path no longer names the watched file
  WatchRename = 1u << 3,  // the file was moved away from the path
  WatchChmod = 1u << 4,   // attributes (mode, times, link count)
};

struct WatchEvent {
  // The watched path itself, or a watched directory joined with the name of
  // the entry the event is about ("dir/name").
  std::string path;
  std::uint32_t ops = 0;
  bool Has(WatchOp op) const { return (ops & op) != 0; }
};

// "watch: no such file or directory"
extern const errors::Sentinel ErrWatchNotExist;
// "watch: closed"
extern const errors::Sentinel ErrWatchClosed;

// One set of watches. Add and Read belong to one thread (the follower's);
// Close may come from any thread.
class Watcher {
 public:
  virtual ~Watcher() = default;

  // Watches path: a file for its own changes (Write, Chmod, Remove, Rename)
  // or a directory for the entries directly in it (Create, Write, Remove,
  // Rename, Chmod of "dir/name"; the directory's own removal or rename is
  // reported under its own path). A missing path fails wrapping
  // ErrWatchNotExist; other failures are "watch: add <path>: <cause>".
  virtual errors::Error Add(const std::string& path) = 0;

  // Blocks until at least one event, a failure or Close. Events come in the
  // order the system reported them. Failures: ErrWatchClosed after Close;
  // "watch: event queue overflow" when the system dropped events; "watch:
  // nothing left to watch" once every watched path is gone (events reported
  // before it come first).
  virtual errors::Result<std::vector<WatchEvent>> Read() = 0;

  // Ends the watcher: a Read in progress, and every later one, returns
  // ErrWatchClosed. Safe from any thread and more than once; the system
  // resources are released by the destructor.
  virtual void Close() = 0;
};

// A new watcher with nothing watched.
errors::Result<std::unique_ptr<Watcher>> NewWatcher();

}  // namespace brinwex::platform
