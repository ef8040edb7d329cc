#include "core/logging/ring.hpp"

namespace brinwex::logging {

RingBuffer::RingBuffer(int cap) : cap_(cap > 0 ? cap : 1) { buf_.resize(static_cast<size_t>(cap_)); }

void RingBuffer::Append(std::string_view line) {
  std::lock_guard<std::mutex> g(mu_);
  buf_[static_cast<size_t>(head_)].assign(line.data(), line.size());
  head_ = (head_ + 1) % cap_;
  if (size_ < cap_) size_++;
}

std::vector<std::string> RingBuffer::Snapshot() const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(size_));
  for (int i = 0; i < size_; i++) out.push_back(buf_[static_cast<size_t>((head_ - size_ + i + cap_) % cap_)]);
  return out;
}

int RingBuffer::Size() const {
  std::lock_guard<std::mutex> g(mu_);
  return size_;
}

std::shared_ptr<RingBuffer> NewRing(int cap) { return std::make_shared<RingBuffer>(cap); }

}  // namespace brinwex::logging
