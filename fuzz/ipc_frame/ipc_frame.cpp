// The socket's frame splitter and record decoder. The input is a byte
// stream as a peer could send it, read in pieces of varying size; every
// frame that decodes must survive encode -> decode unchanged, and so must
// every record its params or result decodes to.
#include <algorithm>
#include <cstdint>
#include <string>

#include "../check.hpp"
#include "core/ipc/frame.hpp"
#include "core/types/events.hpp"
#include "core/types/json.hpp"
#include "core/types/methods.hpp"

namespace {

using namespace brinwex;

// Serves the input in reads of 1..64 bytes (the size taken from the data
// itself, so the fuzzer steers where the reads split frames).
class ByteConn : public ipc::Conn {
 public:
  explicit ByteConn(std::string_view data) : data_(data) {}
  errors::Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ >= data_.size()) return ipc::ErrEOF;
    size_t step = 1 + static_cast<unsigned char>(data_[pos_]) % 64;
    size_t k = std::min({n, step, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }
  errors::Error Write(const char*, size_t) override { return {}; }
  errors::Error Close() override { return {}; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

template <class T>
void RoundTrip(const types::RawMessage& raw) {
  if (raw.empty()) return;
  auto first = types::Decode<T>(raw);
  if (!first) return;
  const std::string text = types::Encode(*first);
  auto second = types::Decode<T>(text);
  FUZZ_CHECK(second.ok());
  FUZZ_CHECK(*second == *first);
  FUZZ_CHECK(types::Encode(*second) == text);
}

template <class... T>
void RoundTripAll(const types::RawMessage& raw) {
  (RoundTrip<T>(raw), ...);
}

void Records(const types::RawMessage& raw) {
  using namespace brinwex::types;
  RoundTripAll<HandshakeParams, HandshakeResult, PingResult, ShutdownParams, ShutdownResult, SwitchOrgParams,
               SwitchOrgResult, RefreshAccountResult, BootstrapLoginParams, BootstrapLoginResult, SignOutResult,
               SetToggleParams, SetToggleResult, GetStatsParams, GetStatsResult, StreamStatsResult,
               GetHeroMetricsResult, GetWeeklyUsageResult, GetLastForwardedAtResult, RequestSignedLinkResult,
               GetDaemonStatusResult, StatsTickEvent, AgentsUpdatedEvent, ConfigChangedEvent, EnginesUpdatedEvent,
               BackendStatusChangedEvent, DaemonStateChangedEvent, AgentStateChangedEvent>(raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteConn conn(fuzz::Text(data, size));
  ipc::Decoder dec(conn);
  for (int frames = 0; frames < 64; frames++) {
    ipc::Envelope env;
    errors::Error err = dec.Decode(env);
    if (errors::Is(err, ipc::ErrEOF)) break;
    if (err) continue;  // a frame that does not decode, or one too large, is skipped
    auto text = ipc::MarshalEnvelope(env);
    FUZZ_CHECK(text.ok());
    ipc::Envelope again;
    FUZZ_CHECK(!ipc::UnmarshalEnvelope(*text, again));
    FUZZ_CHECK(again == env);
    Records(env.Params);
    Records(env.Result);
  }
  return 0;
}
