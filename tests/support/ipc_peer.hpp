// Helpers for tests that talk to an in-process peer over a real unix socket:
// a temporary directory, a peer that accepts connections and reads and
// writes raw lines, the id of a request line, and a logger that records what
// it is given.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/ipc/transport.hpp"
#include "core/logging/logger.hpp"
#include "core/types/envelope.hpp"
#include "support/temp_dir.hpp"

namespace brinwex::ipc::testing {

// The shared scratch folder (support/temp_dir.hpp).
using TempDir = brinwex::testing::TempDir;

// One accepted connection seen from the peer's side, with raw line I/O.
class PeerConn {
 public:
  explicit PeerConn(std::unique_ptr<Conn> c) : c_(std::move(c)) {}

  // The next line including its line feed; empty at end of stream.
  std::string ReadRawLine() {
    for (;;) {
      if (auto lf = buf_.find('\n'); lf != std::string::npos) {
        std::string line = buf_.substr(0, lf + 1);
        buf_.erase(0, lf + 1);
        return line;
      }
      char tmp[65536];
      auto n = c_->Read(tmp, sizeof tmp);
      if (!n) return {};
      buf_.append(tmp, *n);
    }
  }
  // The next line without its line feed; empty at end of stream.
  std::string ReadLine() {
    std::string l = ReadRawLine();
    if (!l.empty()) l.pop_back();
    return l;
  }
  bool Write(const std::string& bytes) { return !c_->Write(bytes.data(), bytes.size()); }
  void Close() { (void)c_->Close(); }

 private:
  std::unique_ptr<Conn> c_;
  std::string buf_;
};

// A listening peer on a socket path.
class Peer {
 public:
  explicit Peer(std::string path) : path_(std::move(path)) { Listen(); }
  ~Peer() { Stop(); }

  void Listen() {
    UnixTransport t;
    auto l = t.Listen(path_);
    if (!l) throw std::runtime_error(l.error().Text());
    listener_ = std::move(*l);
  }
  // Stops listening (the socket file goes away) and wakes Accept; the
  // listener itself lives as long as the Peer.
  void Stop() {
    if (listener_) (void)listener_->Close();
  }
  std::unique_ptr<PeerConn> Accept() {
    auto c = listener_->Accept();
    if (!c) return nullptr;
    return std::make_unique<PeerConn>(std::move(*c));
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<Listener> listener_;
};

// The "id" of a request frame (without or with its line feed); throws when
// the line is not an envelope, which fails the test that sent it.
inline uint64_t RequestID(const std::string& line) {
  auto env = types::Decode<types::IPCEnvelope>(line);
  if (!env) throw std::runtime_error("not a request: " + env.error().Text());
  return env->ID;
}

// A log handler that keeps every record.
class CaptureHandler : public logging::Handler {
 public:
  bool Enabled(logging::Level) const override { return true; }
  void Handle(const logging::Record& r) override {
    std::lock_guard<std::mutex> g(mu_);
    records_.push_back(r);
    cv_.notify_all();
  }
  std::vector<logging::Record> Records() const {
    std::lock_guard<std::mutex> g(mu_);
    return records_;
  }
  // Records whose message is msg.
  std::vector<logging::Record> Find(const std::string& msg) const {
    std::vector<logging::Record> out;
    for (auto& r : Records()) {
      if (r.message == msg) out.push_back(r);
    }
    return out;
  }
  // Waits up to d until at least n records carry msg.
  bool WaitFor(const std::string& msg, size_t n, std::chrono::milliseconds d = std::chrono::seconds(5)) const {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, d, [&] {
      size_t c = 0;
      for (auto& r : records_) c += r.message == msg;
      return c >= n;
    });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<logging::Record> records_;
};

// The text of attribute key in r, or nothing.
inline std::optional<std::string> AttrText(const logging::Record& r, const std::string& key) {
  for (auto& a : r.attrs) {
    if (a.key == key) return a.value.Text();
  }
  return std::nullopt;
}

}  // namespace brinwex::ipc::testing
