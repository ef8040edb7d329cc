// The in-memory ring of the dashboard logger's most recent lines, read by
// the dashboard's debug panel. Safe from any thread: the lock is held only
// while one line is stored or the lines are copied out.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brinwex::logging {

class RingBuffer {
 public:
  // A ring of cap lines (at least one).
  explicit RingBuffer(int cap);

  // Stores a copy of line; the oldest line goes when the ring is full.
  void Append(std::string_view line);
  // Copies of the lines held, oldest first.
  std::vector<std::string> Snapshot() const;
  // Number of lines held.
  int Size() const;
  int Cap() const { return cap_; }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> buf_;
  int head_ = 0;
  int size_ = 0;
  int cap_;
};

std::shared_ptr<RingBuffer> NewRing(int cap);

}  // namespace brinwex::logging
