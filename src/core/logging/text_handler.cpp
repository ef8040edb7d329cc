#include "core/logging/text_handler.hpp"

#include <utf8proc.h>

#include <mutex>

#include "core/base/text.hpp"

namespace brinwex::logging {

namespace {

bool NeedsQuoting(const std::string& s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) return true;
    if (cp == ' ' || cp == '"' || cp == '=' || !base::IsPrint(static_cast<char32_t>(cp))) return true;
    if (cp == 0x85 || cp == 0xA0) return true;  // Unicode spaces
    i += static_cast<size_t>(n);
  }
  return false;
}

void AppendValue(std::string& out, const std::string& s) { out += NeedsQuoting(s) ? base::Quote(s) : s; }

void AppendAttr(std::string& out, const std::string& prefix, const Attr& a) {
  if (a.value.kind() == Value::Kind::Group) {
    std::string p = a.key.empty() ? prefix : prefix + a.key + ".";
    for (const auto& sub : a.value.group()) AppendAttr(out, p, sub);
    return;
  }
  out += ' ';
  AppendValue(out, prefix + a.key);
  out += '=';
  AppendValue(out, a.value.Text());
}

class TextHandler : public Handler {
 public:
  TextHandler(base::File out, Level min) : out_(std::move(out)), min_(min) {}
  bool Enabled(Level level) const override { return static_cast<int>(level) >= static_cast<int>(min_); }
  void Handle(const Record& r) override {
    std::string line = FormatTextRecord(r);
    std::lock_guard<std::mutex> g(mu_);
    (void)out_.Write(line);
  }

 private:
  base::File out_;
  Level min_;
  std::mutex mu_;
};

}  // namespace

std::string FormatTextRecord(const Record& r) {
  std::string line = "time=" + Value(r.time).Text();
  line += " level=" + LevelName(r.level);
  line += " msg=";
  AppendValue(line, r.message);
  for (const auto& a : r.attrs) AppendAttr(line, "", a);
  line += '\n';
  return line;
}

std::shared_ptr<Handler> NewTextHandler(base::File out, Level min) {
  return std::make_shared<TextHandler>(std::move(out), min);
}

}  // namespace brinwex::logging
