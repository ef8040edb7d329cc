// The two record arguments of every IPC call: Params (a record encoded to
// JSON when the call is made) and ResultRef (where the reply's result is
// decoded to, or nothing). Any type that nlohmann::json can convert works,
// so callers write Call(ctx, "ping", types::PingParams{}, &result).
// Conversion failures are kept as text and reported by the caller of
// Error() / Decode(); nothing here throws.
#pragma once

#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/errors/error.hpp"

namespace brinwex::ipc {

// The JSON text of one params record, made at the call site.
class Params {
 public:
  // A record without members: "{}".
  Params() : raw_("{}") {}

  // Encodes rec through its to_json. Invalid UTF-8 in strings is replaced,
  // never refused.
  template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Params>>>
  Params(const T& rec) {  // NOLINT: implicit so call sites stay short
    try {
      nlohmann::json j = rec;
      raw_ = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
      err_ = e.what();
      ok_ = false;
    }
  }

  // Params given as JSON text, sent as they are (compacted when needed).
  static Params Raw(std::string json) {
    Params p;
    p.raw_ = std::move(json);
    return p;
  }

  bool ok() const { return ok_; }
  // The JSON text (meaningful only when ok()).
  const std::string& raw() const { return raw_; }
  // The encoder's complaint when !ok().
  const std::string& error_text() const { return err_; }

 private:
  std::string raw_;
  std::string err_;
  bool ok_ = true;
};

// Where a call's result goes: a record to fill, or nothing.
class ResultRef {
 public:
  ResultRef() = default;
  ResultRef(std::nullptr_t) {}  // NOLINT: implicit, "no result wanted"

  // Fills *rec through its from_json; members the reply lacks are left as
  // from_json leaves them.
  template <class T, class = std::enable_if_t<!std::is_const_v<T>>>
  ResultRef(T* rec) : target_(rec), decode_(rec ? &decodeInto<T> : nullptr) {}  // NOLINT

  // Keeps the result's JSON text as it arrived.
  static ResultRef Raw(std::string* out) {
    ResultRef r;
    r.target_ = out;
    r.decode_ = out ? &keepRaw : nullptr;
    return r;
  }

  bool wanted() const { return decode_ != nullptr; }

  // Decodes raw JSON text into the target. An error's text is the
  // decoder's complaint; callers add their own prefix.
  errors::Error Decode(std::string_view raw) const {
    if (!decode_) return {};
    return decode_(target_, raw);
  }

 private:
  using DecodeFn = errors::Error (*)(void*, std::string_view);

  template <class T>
  static errors::Error decodeInto(void* target, std::string_view raw) {
    try {
      nlohmann::json j = nlohmann::json::parse(raw.begin(), raw.end());
      if constexpr (std::is_same_v<T, nlohmann::json>) {
        *static_cast<T*>(target) = std::move(j);
      } else {
        j.get_to(*static_cast<T*>(target));
      }
      return {};
    } catch (const std::exception& e) {
      return errors::Error::New(e.what());
    }
  }

  static errors::Error keepRaw(void* target, std::string_view raw) {
    static_cast<std::string*>(target)->assign(raw);
    return {};
  }

  void* target_ = nullptr;
  DecodeFn decode_ = nullptr;
};

}  // namespace brinwex::ipc
