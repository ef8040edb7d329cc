#include "core/config/toml_guard.hpp"

#include <array>
#include <cstdio>
#include <string>

#include "core/config/toml_text.hpp"

namespace brinwex::config {

namespace {

bool controlChar(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f; }

// The scan keeps to what decides depth: where keys are (top-level lines,
// table headers, inline tables) and where values are; strings and comments
// are skipped whole. Input it does not expect is scanned on as value text,
// which can only count more levels, never fewer.
class Guard {
 public:
  explicit Guard(std::string_view text) : s_(text) {}

  errors::Error Run() {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
    while (i_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[i_]);
      if (controlChar(c)) return controlError(i_);
      if (c >= 0x80) return fail(i_, "unexpected character outside a string or comment");
      if (c == '#') {
        if (auto err = skipComment()) return err;
        continue;
      }
      // A quote starts a string where a key part or a value starts; inside
      // a number or date the parser reads it as part of the word (and then
      // looks at what follows as white space).
      if ((c == '"' || c == '\'') && (mode_ != Mode::Value || valueStart_)) {
        if (auto err = skipString()) return err;
        if (mode_ == Mode::Value) {
          valueStart_ = false;
        } else if (auto err = addKeyPart(i_)) {
          return err;
        }
        continue;
      }
      if (c == '\n') {
        if (depth_ == 0) startLine();
        i_++;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r') {
        i_++;
        continue;
      }
      errors::Error err;
      switch (mode_) {
        case Mode::Key: err = key(c); break;
        case Mode::Header: err = header(c); break;
        case Mode::Value: err = value(c); break;
      }
      if (err) return err;
    }
    return {};
  }

 private:
  enum class Mode { Key, Header, Value };
  struct Frame {
    char kind;  // '[' array, '{' inline table
    int level;  // counted levels from the root to this container
  };

  errors::Error fail(size_t at, const std::string& what) const {
    size_t line = 1, lineStart = 0;
    for (size_t k = 0; k < at; k++) {
      if (s_[k] == '\n') {
        line++;
        lineStart = k + 1;
      }
    }
    return errors::Error::New("toml: line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1) +
                              ": " + what);
  }
  errors::Error controlError(size_t at) const {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(static_cast<unsigned char>(s_[at])));
    return fail(at, std::string("control character U+") + buf + " is not allowed");
  }
  // The count never exceeds twice the depth of the tree it describes (a
  // header part is one or two levels, every other count one), so past
  // twice the limit the tree is deeper than the limit.
  errors::Error tooDeep(size_t at) const {
    return fail(at, "nested deeper than " + std::to_string(kMaxTomlDepth) + " levels");
  }
  static constexpr int kMaxCount = 2 * kMaxTomlDepth;

  // Levels of the place where a key of the current table starts.
  int base() const { return depth_ == 0 ? headerLevel_ : stack_[static_cast<size_t>(depth_ - 1)].level; }

  void startLine() {
    mode_ = Mode::Key;
    parts_ = 0;
  }

  errors::Error addKeyPart(size_t at) {
    parts_++;
    int level = mode_ == Mode::Header ? 2 * parts_ : base() + parts_;
    return level > kMaxCount ? tooDeep(at) : errors::Error{};
  }

  // Enters a value after a key (at "=", or at anything else a key cannot hold).
  void beginValue() {
    level_ = base() + parts_;
    parts_ = 0;
    mode_ = Mode::Value;
    valueStart_ = true;
  }

  errors::Error key(unsigned char c) {
    if (tomlBareKeyChar(c)) {
      while (i_ < s_.size() && tomlBareKeyChar(static_cast<unsigned char>(s_[i_]))) i_++;
      return addKeyPart(i_);
    }
    if (c == '.') {
      i_++;
      return {};
    }
    if (c == '[' && depth_ == 0 && parts_ == 0) {  // a table header
      i_++;
      if (i_ < s_.size() && s_[i_] == '[') i_++;
      mode_ = Mode::Header;
      // toml++ asserts when a header's first key does not start as a key
      // does ("[=]", "[.a]", "[" and a line end).
      size_t j = i_;
      while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t')) j++;
      if (j < s_.size()) {
        auto first = static_cast<unsigned char>(s_[j]);
        if (controlChar(first)) return controlError(j);
        if (!tomlBareKeyChar(first) && first != '"' && first != '\'' && first != ']' && first < 0x80) {
          return fail(j, "expected bare key starting character or string delimiter");
        }
      }
      return {};
    }
    if (c == '=') {
      i_++;
      beginValue();
      return {};
    }
    beginValue();  // not a key: scanned again as value text
    return {};
  }

  errors::Error header(unsigned char c) {
    if (tomlBareKeyChar(c)) {
      while (i_ < s_.size() && tomlBareKeyChar(static_cast<unsigned char>(s_[i_]))) i_++;
      return addKeyPart(i_);
    }
    if (c == '.') {
      i_++;
      return {};
    }
    // A part may name an array of tables and its last table: two levels.
    headerLevel_ = 2 * parts_;
    parts_ = 0;
    mode_ = Mode::Value;
    valueStart_ = false;
    level_ = headerLevel_;
    if (c == ']') {
      i_++;
      if (i_ < s_.size() && s_[i_] == ']') i_++;
    }
    return {};
  }

  errors::Error value(unsigned char c) {
    switch (c) {
      case '[':
      case '{': {
        if (!valueStart_) {  // inside a word ("1e5{"): the parser reads on
          i_++;
          return {};
        }
        // The container is the node being read: the value of a key (counted
        // with the key) or an element of an array (counted at the array's
        // comma or bracket). Its own elements are one level further.
        if (depth_ >= static_cast<int>(stack_.size())) return tooDeep(i_);
        stack_[static_cast<size_t>(depth_++)] = Frame{static_cast<char>(c), level_};
        if (c == '{') {
          mode_ = Mode::Key;
          parts_ = 0;
        } else if (++level_ > kMaxCount) {
          return tooDeep(i_);
        }
        valueStart_ = true;
        break;
      }
      case ']':
      case '}':
        // toml++ asserts on a "}" where an array expects a value; a closing
        // bracket that closes nothing open is never TOML.
        if (depth_ == 0 || stack_[static_cast<size_t>(depth_ - 1)].kind != (c == ']' ? '[' : '{')) {
          return fail(i_, std::string("unexpected '") + static_cast<char>(c) + "'");
        }
        depth_--;
        valueStart_ = false;
        break;
      case ',':
        if (depth_ > 0 && stack_[static_cast<size_t>(depth_ - 1)].kind == '{') {
          mode_ = Mode::Key;
          parts_ = 0;
        } else if (depth_ > 0) {
          level_ = stack_[static_cast<size_t>(depth_ - 1)].level + 1;
          valueStart_ = true;
        }
        break;
      default: valueStart_ = false; break;  // part of a number, date, boolean ...
    }
    i_++;
    return {};
  }

  errors::Error skipComment() {
    while (i_ < s_.size() && s_[i_] != '\n') {
      if (controlChar(static_cast<unsigned char>(s_[i_]))) return controlError(i_);
      i_++;
    }
    return {};
  }

  // Skips a basic or literal string, single- or multi-line, from its quote.
  errors::Error skipString() {
    char q = s_[i_];
    bool multi = s_.substr(i_, 3) == std::string(3, q);
    bool basic = q == '"';
    i_ += multi ? 3 : 1;
    while (i_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '\n' && !multi) return {};  // unterminated: the parser says so
      if (controlChar(c)) return controlError(i_);
      if (basic && multi && c == '\\') {
        // toml++ asks whether what follows a backslash, after any white
        // space, is white space, and does not survive the question for
        // some non-ASCII characters (even in valid TOML: a line ending in
        // a backslash, then "éclair" on the next).
        size_t j = i_ + 1;
        while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t' || s_[j] == '\r' || s_[j] == '\n')) j++;
        if (j < s_.size() && static_cast<unsigned char>(s_[j]) >= 0x80) {
          return fail(j, "non-ASCII character after a backslash in a multi-line string is not supported");
        }
      }
      if (basic && c == '\\') {
        i_++;
        if (i_ < s_.size() && controlChar(static_cast<unsigned char>(s_[i_]))) return controlError(i_);
        if (i_ < s_.size() && s_[i_] == '\n' && !multi) return {};
        i_++;
        continue;
      }
      if (static_cast<char>(c) == q) {
        if (!multi) {
          i_++;
          return {};
        }
        if (s_.substr(i_, 3) == std::string(3, q)) {
          i_ += 3;
          // Up to two more quotes belong to the string's text.
          for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] == q; k++) i_++;
          return {};
        }
      }
      i_++;
    }
    return {};
  }

  std::string_view s_;
  size_t i_ = 0;
  Mode mode_ = Mode::Key;
  int parts_ = 0;            // parts of the key or header being read
  int headerLevel_ = 0;      // levels of the current table header
  int level_ = 0;            // levels of the value being read
  bool valueStart_ = false;  // nothing of the value read yet
  std::array<Frame, kMaxCount + 1> stack_{};
  int depth_ = 0;  // open arrays and inline tables
};

}  // namespace

errors::Error tomlGuard(std::string_view text) { return Guard(text).Run(); }

}  // namespace brinwex::config
