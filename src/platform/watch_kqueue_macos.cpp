// The macOS Watcher: one kqueue, a wake-up pipe for Close (its read end is
// registered in the kqueue), and one EVFILT_VNODE registration per watched
// path, opened with O_EVTONLY. kqueue reports a directory only as "written"
// when its entries change, so a watched directory keeps the names it holds
// and a rescan turns a change into Create and Remove events; the regular
// files in it get watches of their own so their writes are reported too.
// Same design and events as the inotify backend.
#include <dirent.h>
#include <fcntl.h>
#include <sys/event.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <set>

#include "core/base/files.hpp"
#include "core/base/pipe.hpp"
#include "core/base/text.hpp"
#include "core/base/unique_fd.hpp"
#include "platform/watch.hpp"

namespace brinwex::platform {
namespace {

constexpr unsigned kVnodeFlags =
    NOTE_DELETE | NOTE_WRITE | NOTE_EXTEND | NOTE_ATTRIB | NOTE_LINK | NOTE_RENAME | NOTE_REVOKE;

struct Watch {
  std::string path;
  bool dir = false;
  bool user = false;            // added by Add, not for an entry of a watched directory
  std::set<std::string> names;  // a directory's entries at the last scan
  base::UniqueFd fd;            // its O_EVTONLY descriptor; closing it drops the registration
};

errors::Error addError(const std::string& path, int err) {
  const std::string text = "watch: add " + base::Quote(path) + ": " + base::ErrnoText(err);
  if (err == ENOENT || err == ENOTDIR) return errors::Error::Wrapping(text, ErrWatchNotExist);
  return errors::Error::New(text);
}

std::set<std::string> entryNames(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(d);
  return names;
}

class KqueueWatcher final : public Watcher {
 public:
  KqueueWatcher(base::UniqueFd kq, base::UniqueFd wakeRead, base::UniqueFd wakeWrite)
      : owned_{std::move(kq), std::move(wakeRead), std::move(wakeWrite)},
        kq_(owned_[0].Get()),
        wakeRead_(owned_[1].Get()),
        wakeWrite_(owned_[2].Get()) {}

  errors::Error Add(const std::string& path) override {
    auto r = watch(path, true);
    if (!r) return r.error();
    return {};
  }

  errors::Result<std::vector<WatchEvent>> Read() override {
    std::vector<WatchEvent> out;
    while (true) {
      if (closed_.load()) return ErrWatchClosed;
      if (pending_) {
        errors::Error err = pending_;
        pending_ = {};
        return err;
      }
      struct kevent evs[32];
      const int n = ::kevent(kq_, nullptr, 0, evs, 32, nullptr);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errors::Error::New("watch: kevent: " + base::ErrnoText(errno));
      }
      for (int i = 0; i < n; ++i) {
        if (static_cast<int>(evs[i].ident) == wakeRead_) return ErrWatchClosed;
        decode(static_cast<int>(evs[i].ident), evs[i].fflags, out);
      }
      if (!out.empty()) return out;
    }
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    const char b = 1;
    while (::write(wakeWrite_, &b, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  errors::Result<int> watch(const std::string& path, bool user) {
    base::UniqueFd owned(::open(path.c_str(), O_EVTONLY | O_CLOEXEC));
    if (!owned) return addError(path, errno);
    const int fd = owned.Get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return addError(path, errno);
    struct kevent change;
    EV_SET(&change, fd, EVFILT_VNODE, EV_ADD | EV_CLEAR, kVnodeFlags, 0, nullptr);
    if (::kevent(kq_, &change, 1, nullptr, 0, nullptr) != 0) return addError(path, errno);
    Watch w{path, S_ISDIR(st.st_mode), user, {}, std::move(owned)};
    if (w.dir) {
      w.names = entryNames(path);
      for (const std::string& name : w.names) watchEntry(base::JoinPath(path, name));
    }
    watches_[fd] = std::move(w);
    return fd;
  }

  // A regular file inside a watched directory, so its writes are reported.
  void watchEntry(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    for (const auto& [fd, w] : watches_) {
      if (w.path == path) return;
    }
    (void)watch(path, false);
  }

  void forget(int fd) {
    watches_.erase(fd);  // closing the descriptor drops its kqueue registration
    bool userLeft = false;
    for (const auto& [other, w] : watches_) userLeft = userLeft || w.user;
    if (!userLeft && !pending_) pending_ = errors::Error::New("watch: nothing left to watch");
  }

  void decode(int fd, unsigned flags, std::vector<WatchEvent>& out) {
    auto it = watches_.find(fd);
    if (it == watches_.end()) return;
    Watch& w = it->second;
    if (w.dir && (flags & NOTE_WRITE) != 0) rescan(w, out);
    WatchEvent e;
    e.path = w.path;
    if (!w.dir && (flags & (NOTE_WRITE | NOTE_EXTEND)) != 0) e.ops |= WatchWrite;
    if ((flags & NOTE_ATTRIB) != 0 || (!w.dir && (flags & NOTE_LINK) != 0)) e.ops |= WatchChmod;
    if ((flags & (NOTE_DELETE | NOTE_REVOKE)) != 0) e.ops |= WatchRemove;
    if ((flags & NOTE_RENAME) != 0) e.ops |= WatchRename;
    // The entry of a watched directory: its removal is reported by the
    // directory's rescan, so only its own changes are kept here.
    if (!w.user) e.ops &= ~static_cast<std::uint32_t>(WatchRemove);
    const bool gone = (flags & (NOTE_DELETE | NOTE_RENAME | NOTE_REVOKE)) != 0;
    if (e.ops != 0) out.push_back(std::move(e));
    if (gone) forget(fd);
  }

  void rescan(Watch& dir, std::vector<WatchEvent>& out) {
    std::set<std::string> now = entryNames(dir.path);
    const std::string dirPath = dir.path;
    std::vector<std::string> created;
    for (const std::string& name : dir.names) {
      if (now.count(name) == 0) out.push_back(WatchEvent{base::JoinPath(dirPath, name), WatchRemove});
    }
    for (const std::string& name : now) {
      if (dir.names.count(name) == 0) created.push_back(name);
    }
    dir.names = std::move(now);
    // watchEntry may grow watches_, which leaves the reference dir valid
    // (std::map), but the loop works on copies to stay obviously safe.
    for (const std::string& name : created) {
      const std::string path = base::JoinPath(dirPath, name);
      out.push_back(WatchEvent{path, WatchCreate});
      watchEntry(path);
    }
  }

  const base::UniqueFd owned_[3];
  const int kq_, wakeRead_, wakeWrite_;
  std::atomic<bool> closed_{false};
  std::map<int, Watch> watches_;
  errors::Error pending_;
};

}  // namespace

errors::Result<std::unique_ptr<Watcher>> NewWatcher() {
  base::UniqueFd kqOwned(::kqueue());
  if (!kqOwned) return errors::Error::New("watch: kqueue: " + base::ErrnoText(errno));
  const int kq = kqOwned.Get();
  auto wake = base::Pipe();
  if (!wake) return errors::Error::Wrap("watch", wake.error());
  base::UniqueFd wakeRead = std::move(wake->read), wakeWrite = std::move(wake->write);
  base::SetNonBlocking(wakeRead.Get());
  base::SetNonBlocking(wakeWrite.Get());
  struct kevent change;
  EV_SET(&change, wakeRead.Get(), EVFILT_READ, EV_ADD, 0, 0, nullptr);
  if (::kevent(kq, &change, 1, nullptr, 0, nullptr) != 0) {
    return errors::Error::New("watch: kevent: " + base::ErrnoText(errno));
  }
  return std::unique_ptr<Watcher>(new KqueueWatcher(std::move(kqOwned), std::move(wakeRead), std::move(wakeWrite)));
}

}  // namespace brinwex::platform
