// The two record arguments of every IPC call: Params (a record encoded to
// JSON when the call is made) and ResultRef (where the reply's result is
// decoded to, or nothing). Both are records of the types package (a
// JSONRecord, written and read by its Go-compatible codec) or a
// types::RawMessage; nothing else converts. Callers write
//   Call(ctx, types::MethodPing, types::PingParams{}, &result).
// Conversion failures are kept and reported by Client::Call as
// "ipc: marshal params: %w" / "ipc: unmarshal result: %w"; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/errors/error.hpp"
#include "core/types/json.hpp"

namespace brinwex::ipc {

// The JSON text of one params record, made at the call site.
class Params {
 public:
  // A record without members: "{}".
  Params() {
    static const types::RawMessage empty = types::RawMessage::FromJSON("{}").value();
    raw_ = empty;
  }

  // A record, encoded by its codec (which cannot fail).
  template <types::IsJSONRecord T>
  Params(const T& rec) : raw_(types::RawMessage::Of(rec)) {}  // NOLINT: implicit so call sites stay short
  // JSON text already made and checked.
  Params(types::RawMessage raw) : raw_(std::move(raw)) {}  // NOLINT

  // Params given as JSON text; text that is not JSON fails the call.
  static Params Raw(std::string_view json) {
    Params p;
    p.set(json);
    return p;
  }

  bool ok() const { return !err_; }
  // The compact JSON text (meaningful only when ok()).
  const types::RawMessage& raw() const { return raw_; }
  // Why the record could not be encoded.
  const errors::Error& error() const { return err_; }

 private:
  void set(std::string_view text) {
    auto raw = types::RawMessage::FromJSON(text);
    if (raw) {
      raw_ = std::move(*raw);
    } else {
      err_ = raw.error();
    }
  }

  types::RawMessage raw_;
  errors::Error err_;
};

// Where a call's reply came from: the number its dispatcher gave the
// connection (0 when none did, or when the call found no connection) and the
// reply's frame on it, counted from 1 with the events (0 when no reply came).
struct ReplyStamp {
  std::uint64_t Connection = 0;
  std::uint64_t Frame = 0;
};

// Where a call's result goes: a record to fill, or nothing; and, when asked,
// where its reply came from.
class ResultRef {
 public:
  ResultRef() = default;
  ResultRef(std::nullptr_t) {}  // NOLINT: implicit, "no result wanted"

  // Fills *rec, a record or a RawMessage. As with Go's decoder, members the
  // reply lacks keep the values *rec had.
  template <class T>
  requires(types::IsJSONRecord<T> || std::is_same_v<T, types::RawMessage>) ResultRef(T* rec)
      : target_(rec), decode_(rec ? &decodeInto<T> : nullptr) {}  // NOLINT

  // Keeps the result's JSON text as it arrived.
  static ResultRef Raw(std::string* out) {
    ResultRef r;
    r.target_ = out;
    r.decode_ = out ? &keepRaw : nullptr;
    return r;
  }

  bool wanted() const { return decode_ != nullptr; }

  // The same, filling *stamp with where the reply came from.
  ResultRef Stamped(ReplyStamp* stamp) const {
    ResultRef r = *this;
    r.stamp_ = stamp;
    return r;
  }
  ReplyStamp* stamp() const { return stamp_; }

  // Decodes JSON text into the target; the error is the decoder's own.
  errors::Error Decode(std::string_view json) const {
    if (!decode_) return {};
    return decode_(target_, json);
  }

 private:
  using DecodeFn = errors::Error (*)(void*, std::string_view);

  template <class T>
  static errors::Error decodeInto(void* target, std::string_view text) {
    T& out = *static_cast<T*>(target);
    if constexpr (std::is_same_v<T, types::RawMessage>) {
      auto raw = types::RawMessage::FromJSON(text);
      if (!raw) return raw.error();
      out = std::move(*raw);
      return {};
    } else {
      return types::DecodeInto(text, out);
    }
  }

  static errors::Error keepRaw(void* target, std::string_view text) {
    static_cast<std::string*>(target)->assign(text);
    return {};
  }

  void* target_ = nullptr;
  DecodeFn decode_ = nullptr;
  ReplyStamp* stamp_ = nullptr;
};

}  // namespace brinwex::ipc
