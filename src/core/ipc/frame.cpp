#include "core/ipc/frame.hpp"

#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>

namespace brinwex::ipc {

const errors::Error errFrameTooLarge = errors::Error::New("ipc: frame exceeds 1 MiB ceiling");

namespace {

using nlohmann::json;

void appendString(std::string& out, const std::string& s) {
  out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Appends raw JSON text; text that is not JSON is refused, text spread over
// several lines is compacted so that it cannot break the framing.
errors::Error appendRaw(std::string& out, const std::string& raw, const char* member) {
  if (!json::accept(raw)) return errors::Error::New(std::string(member) + ": not valid JSON");
  if (raw.find_first_of("\r\n") == std::string::npos) {
    out += raw;
  } else {
    out += json::parse(raw).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return {};
}

errors::Error unmarshalError(const std::string& what) {
  return errors::Error::Wrap("ipc: unmarshal frame", errors::Error::New(what));
}

}  // namespace

errors::Result<std::string> MarshalEnvelope(const Envelope& env) {
  std::string out;
  out.reserve(64 + env.Params.size() + env.Result.size());
  out += '{';
  auto sep = [&] {
    if (out.size() > 1) out += ',';
  };
  try {
    if (env.ID != 0) {
      sep();
      out += "\"id\":";
      out += std::to_string(env.ID);
    }
    if (!env.Method.empty()) {
      sep();
      out += "\"method\":";
      appendString(out, env.Method);
    }
    if (!env.Event.empty()) {
      sep();
      out += "\"event\":";
      appendString(out, env.Event);
    }
    if (!env.Params.empty()) {
      sep();
      out += "\"params\":";
      if (auto err = appendRaw(out, env.Params, "params")) return errors::Error::Wrap("ipc: marshal frame", err);
    }
    if (!env.Result.empty()) {
      sep();
      out += "\"result\":";
      if (auto err = appendRaw(out, env.Result, "result")) return errors::Error::Wrap("ipc: marshal frame", err);
    }
    if (env.Error) {
      sep();
      out += "\"error\":{\"code\":";
      appendString(out, env.Error->Code);
      out += ",\"message\":";
      appendString(out, env.Error->Message);
      out += env.Error->Retryable ? ",\"retryable\":true}" : ",\"retryable\":false}";
    }
    if (!env.TraceID.empty()) {
      sep();
      out += "\"trace_id\":";
      appendString(out, env.TraceID);
    }
  } catch (const std::exception& e) {
    return errors::Error::Wrap("ipc: marshal frame", errors::Error::New(e.what()));
  }
  out += '}';
  return out;
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Scanners over JSON text that json::accept has already validated.
size_t skipSpace(std::string_view t, size_t i) {
  while (i < t.size() && isSpace(t[i])) ++i;
  return i;
}

size_t skipString(std::string_view t, size_t i) {
  for (++i; i < t.size() && t[i] != '"'; ++i) {
    if (t[i] == '\\') ++i;
  }
  return i + 1;
}

size_t skipValue(std::string_view t, size_t i) {
  if (t[i] == '"') return skipString(t, i);
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    while (i < t.size()) {
      char c = t[i];
      if (c == '"') {
        i = skipString(t, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !isSpace(t[i])) ++i;
  return i;
}

}  // namespace

errors::Error UnmarshalEnvelope(std::string_view text, Envelope& env) {
  if (!json::accept(text.begin(), text.end())) {
    try {
      json ignored = json::parse(text.begin(), text.end());
    } catch (const std::exception& e) {
      return unmarshalError(e.what());
    }
    return unmarshalError("invalid JSON");
  }
  size_t i = skipSpace(text, 0);
  if (text.compare(i, 4, "null") == 0) return {};
  if (text[i] != '{') return unmarshalError("cannot decode a non-object into an envelope");
  i = skipSpace(text, i + 1);
  // Params and result are kept exactly as they arrived; the small members
  // are decoded one by one.
  try {
    while (i < text.size() && text[i] != '}') {
      size_t keyEnd = skipString(text, i);
      std::string_view rawKey = text.substr(i + 1, keyEnd - i - 2);
      std::string key = rawKey.find('\\') == std::string_view::npos
                            ? std::string(rawKey)
                            : json::parse(text.substr(i, keyEnd - i)).get<std::string>();
      size_t v = skipSpace(text, skipSpace(text, keyEnd) + 1);
      size_t vEnd = skipValue(text, v);
      std::string_view value = text.substr(v, vEnd - v);
      i = skipSpace(text, vEnd);
      if (i < text.size() && text[i] == ',') i = skipSpace(text, i + 1);

      auto str = [&](std::string& out) -> errors::Error {
        json j = json::parse(value.begin(), value.end());
        if (j.is_null()) return {};
        if (!j.is_string()) return unmarshalError("member \"" + key + "\" is not a string");
        out = j.get<std::string>();
        return {};
      };
      if (key == "id") {
        json j = json::parse(value.begin(), value.end());
        if (j.is_null()) continue;
        if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<int64_t>() >= 0)) {
          return unmarshalError("member \"id\" is not an unsigned 64-bit integer");
        }
        env.ID = j.get<uint64_t>();
      } else if (key == "method") {
        if (auto err = str(env.Method)) return err;
      } else if (key == "event") {
        if (auto err = str(env.Event)) return err;
      } else if (key == "trace_id") {
        if (auto err = str(env.TraceID)) return err;
      } else if (key == "params") {
        env.Params = std::string(value);
      } else if (key == "result") {
        env.Result = std::string(value);
      } else if (key == "error") {
        json j = json::parse(value.begin(), value.end());
        if (j.is_null()) {
          env.Error.reset();
          continue;
        }
        if (!j.is_object()) return unmarshalError("member \"error\" is not an object");
        env.Error = j.get<errors::ErrorEnvelope>();
      }
    }
  } catch (const std::exception& e) {
    return unmarshalError(e.what());
  }
  return {};
}

errors::Error encoder::Encode(const Envelope& env) {
  auto text = MarshalEnvelope(env);
  if (!text) return text.error();
  if (text->size() + 1 > kMaxFrameBytes) return errFrameTooLarge;
  text->push_back('\n');
  std::lock_guard<std::mutex> g(mu_);
  return conn_.Write(text->data(), text->size());
}

bool decoder::fill(errors::Error& err) {
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  auto n = conn_.Read(buf_.data() + end_, buf_.size() - end_);
  if (!n) {
    err = n.error();
    return false;
  }
  end_ += *n;
  return true;
}

errors::Error decoder::discardLine() {
  for (;;) {
    const char* from = buf_.data() + start_;
    if (auto* lf = static_cast<const char*>(std::memchr(from, '\n', end_ - start_))) {
      start_ += static_cast<size_t>(lf - from) + 1;
      return {};
    }
    start_ = end_ = 0;
    errors::Error err;
    if (!fill(err)) return err;
  }
}

errors::Error decoder::ReadLine(std::string& line) {
  for (;;) {
    line.clear();
    for (;;) {
      const char* from = buf_.data() + start_;
      if (auto* lf = static_cast<const char*>(std::memchr(from, '\n', end_ - start_))) {
        line.append(from, lf);
        start_ += static_cast<size_t>(lf - from) + 1;
        break;
      }
      if (end_ - start_ == buf_.size()) {
        // A full buffer without a line feed: keep it and read on, unless
        // the line has outgrown the ceiling.
        line.append(from, end_ - start_);
        start_ = end_ = 0;
        if (line.size() > kMaxFrameBytes) {
          line.clear();
          (void)discardLine();
          return errFrameTooLarge;
        }
        continue;
      }
      errors::Error err;
      if (!fill(err)) {
        // An unfinished line is dropped with the stream.
        start_ = end_ = 0;
        line.clear();
        return err;
      }
    }
    size_t n = line.size();
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) --n;
    line.resize(n);
    if (line.size() > kMaxFrameBytes) {
      line.clear();
      return errFrameTooLarge;
    }
    if (!line.empty()) return {};
  }
}

errors::Error decoder::Decode(Envelope& env) {
  std::string line;
  if (auto err = ReadLine(line)) return err;
  return UnmarshalEnvelope(line, env);
}

}  // namespace brinwex::ipc
