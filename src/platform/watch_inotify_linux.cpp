// The Linux Watcher: one inotify descriptor, a wake-up pipe for Close, and
// poll over both. A file watch keeps the device and inode it was added
// with, so an unlink that the kernel reports only as an attribute change
// (the file is still open elsewhere) is told apart as a removal.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <map>

#include "core/base/files.hpp"
#include "core/base/pipe.hpp"
#include "core/base/text.hpp"
#include "core/base/unique_fd.hpp"
#include "platform/watch.hpp"

namespace brinwex::platform {
namespace {

// A file watch needs only content, attribute, self-delete and self-move events.
constexpr std::uint32_t kFileMask = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// IN_MOVED_TO is later reported as a creation and IN_MOVED_FROM as a rename.
constexpr std::uint32_t kDirMask =
    IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// The path is kept as given so entry names can be joined to it; dev and ino are a snapshot taken
// at Add.
struct Watch {
  std::string path;
  bool dir = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

// ENOTDIR also counts as missing: a component of the path is not a directory.
errors::Error addError(const std::string& path, int err) {
  const std::string text = "watch: add " + base::Quote(path) + ": " + base::ErrnoText(err);
  if (err == ENOENT || err == ENOTDIR) return errors::Error::Wrapping(text, ErrWatchNotExist);
  return errors::Error::New(text);
}

class InotifyWatcher final : public Watcher {
 public:
  // The plain ints are copies of the owned descriptors, so Close can use wakeWrite_ from another
  // thread.
  InotifyWatcher(base::UniqueFd fd, base::UniqueFd wakeRead, base::UniqueFd wakeWrite)
      : owned_{std::move(fd), std::move(wakeRead), std::move(wakeWrite)},
        fd_(owned_[0].Get()),
        wakeRead_(owned_[1].Get()),
        wakeWrite_(owned_[2].Get()) {}

  errors::Error Add(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return addError(path, errno);
    const bool dir = S_ISDIR(st.st_mode);
    const int wd = ::inotify_add_watch(fd_, path.c_str(), dir ? kDirMask : kFileMask);
    if (wd < 0) return addError(path, errno);
    // inotify gives the same descriptor for an object already watched, so a repeated Add
    // overwrites its record.
    watches_[wd] = Watch{path, dir, st.st_dev, st.st_ino};
    return {};
  }

  errors::Result<std::vector<WatchEvent>> Read() override {
    std::vector<WatchEvent> out;
    while (true) {
      if (closed_.load()) return ErrWatchClosed;
      // decode may set pending_ while events are also collected; those events are returned first
      // and the error on the next Read.
      if (pending_) {
        errors::Error err = pending_;
        pending_ = {};
        return err;
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return errors::Error::New("watch: poll: " + base::ErrnoText(errno));
      }
      // Close takes precedence over any events still queued.
      if (closed_.load() || (fds[1].revents & POLLIN) != 0) return ErrWatchClosed;
      if ((fds[0].revents & POLLIN) == 0) continue;
      // Holds up to 64 events with maximum-length names; a read returns only whole events.
      alignas(inotify_event) char buf[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return errors::Error::New("watch: read: " + base::ErrnoText(errno));
      }
      for (ssize_t i = 0; i < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + i);
        // Each record is the header followed by len bytes of NUL-padded name.
        i += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        decode(*ev, out);
      }
      if (!out.empty()) return out;
    }
  }

  void Close() override {
    // Only the first Close writes the wake byte.
    if (closed_.exchange(true)) return;
    const char b = 1;
    // The wake pipe is non-blocking, so a full pipe ends the loop with EAGAIN; closed_ is already
    // set either way.
    while (::write(wakeWrite_, &b, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  void decode(const inotify_event& ev, std::vector<WatchEvent>& out) {
    if ((ev.mask & IN_Q_OVERFLOW) != 0) {
      if (!pending_) pending_ = errors::Error::New("watch: event queue overflow");
      return;
    }
    auto it = watches_.find(ev.wd);
    if (it == watches_.end()) return;
    const Watch& w = it->second;
    // The kernel dropped this watch, for example after the path was removed; its descriptor is
    // forgotten.
    if ((ev.mask & IN_IGNORED) != 0) {
      watches_.erase(it);
      // An overflow error recorded earlier is kept rather than replaced.
      if (watches_.empty() && !pending_) pending_ = errors::Error::New("watch: nothing left to watch");
      return;
    }
    // An event with no name is about the watched object itself, not an entry inside it.
    const bool self = ev.len == 0 || ev.name[0] == '\0';
    WatchEvent e;
    e.path = self ? w.path : base::JoinPath(w.path, ev.name);
    if ((ev.mask & (IN_CREATE | IN_MOVED_TO)) != 0) e.ops |= WatchCreate;
    if ((ev.mask & IN_MODIFY) != 0) e.ops |= WatchWrite;
    if ((ev.mask & (IN_DELETE | IN_DELETE_SELF)) != 0) e.ops |= WatchRemove;
    if ((ev.mask & (IN_MOVED_FROM | IN_MOVE_SELF)) != 0) e.ops |= WatchRename;
    if ((ev.mask & IN_ATTRIB) != 0) {
      // An unlink of a file that is still open is reported as a change of
      // its link count only; the path then names nothing, or another file.
      struct stat st {};
      // For a file watch, a failed stat or a different device or inode means the path no longer
      // names the watched file. Example: a log unlinked while another process holds it open gives
      // only IN_ATTRIB, and this turns it into WatchRemove.
      if (self && !w.dir && (::stat(w.path.c_str(), &st) != 0 || st.st_dev != w.dev || st.st_ino != w.ino)) {
        e.ops |= WatchRemove;
      } else {
        e.ops |= WatchChmod;
      }
    }
    // Masks with no mapped op add no event.
    if (e.ops != 0) out.push_back(std::move(e));
  }

  const base::UniqueFd owned_[3];
  const int fd_, wakeRead_, wakeWrite_;
  std::atomic<bool> closed_{false};
  std::map<int, Watch> watches_;
  errors::Error pending_;
};

}  // namespace

errors::Result<std::unique_ptr<Watcher>> NewWatcher() {
  // Non-blocking so a read after poll never waits; Read retries on EAGAIN.
  base::UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) return errors::Error::New("watch: inotify_init1: " + base::ErrnoText(errno));
  auto wake = base::Pipe();
  if (!wake) return errors::Error::Wrap("watch", wake.error());
  base::SetNonBlocking(wake->read.Get());
  base::SetNonBlocking(wake->write.Get());
  return std::unique_ptr<Watcher>(new InotifyWatcher(std::move(fd), std::move(wake->read), std::move(wake->write)));
}

}  // namespace brinwex::platform
