// Atomic replacement of config.toml: a temporary file beside it, fsync,
// close, chmod 0644, rename, fsync of the directory (base::WriteFileAtomic).
// Every failure removes the temporary file and leaves the old file as it was.
#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/config/config.hpp"
#include "core/config/save_seam.hpp"

namespace brinwex::config {

namespace seam {
std::function<errors::Error(const std::string&)>& beforeRename() {
  static std::function<errors::Error(const std::string&)> hook;
  return hook;
}
}  // namespace seam

errors::Error Save(const std::string& path, const Snapshot& snap) {
  std::string dir = base::DirName(path);
  if (auto err = base::MkdirAll(dir, 0700)) return errors::Error::Wrap("config: mkdir " + base::Quote(dir), err);

  auto data = snap.MarshalTOML();
  if (!data) {
    // MarshalTOML names its own step.
    return data.error();
  }

  base::AtomicWriteOptions opts;
  opts.mode = 0644;
  // "config.toml.<16 hex>.tmp", also the name earlier runs used: what a
  // killed one left is found and removed by the same pattern.
  opts.temp_prefix = std::string(FileName) + ".";
  opts.temp_random_hex = 16;
  opts.before_rename = seam::beforeRename();
  return errors::Error::Wrap("config", base::WriteFileAtomic(path, *data, opts));
}

}  // namespace brinwex::config
