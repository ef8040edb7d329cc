// One kind of request of the root model that keys may ask for faster than
// the service answers: asked for again while some are out, it is merged
// into them, and one more follows once they are all back. So however fast
// the keys come, no more of it is out than one asking sends. Loop thread
// only; nothing here fails.
#pragma once

namespace brinwex::app {

class MergedRequest {
 public:
  // Whether to send it now; while some are out, false, and one more is due
  // once they are back.
  bool Ask() {
    if (out_ == 0) return true;
    again_ = true;
    return false;
  }
  // n were sent.
  void Sent(int n = 1) { out_ += n; }
  // One is back (answered or failed): true when it was the last one out
  // and one more was asked for meanwhile (it is then no longer due).
  bool Returned() {
    if (out_ > 0) --out_;
    if (out_ > 0 || !again_) return false;
    again_ = false;
    return true;
  }

 private:
  int out_ = 0;
  bool again_ = false;
};

}  // namespace brinwex::app
