/*
 * Parses the service's lock file. It reads the file with a 64 KiB limit, strips trailing line
 * feeds and splits at the first two line feeds. The first part goes through a strict decimal
 * parser whose errors use strconv.Atoi's wording.
 */
#include "cli/daemon/lockfile.hpp"

#include <climits>

#include "core/base/files.hpp"
#include "core/base/text.hpp"

namespace brinwex::daemon {

namespace {

// Decimal text to int with strconv.Atoi's forms and words: an optional
// sign, digits only, nothing around them.
errors::Result<long long> Atoi(const std::string& s) {
  auto fail = [&](const std::string& why) {
    return errors::Error::New("strconv.Atoi: parsing " + base::Quote(s) + ": " + why);
  };
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return fail("invalid syntax");
  long long v = 0;
  bool overflow = false;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return fail("invalid syntax");
    // Once the next digit would pass LLONG_MAX, the remaining characters are still checked for
    // syntax, so "99999999999999999999x" is invalid syntax, not out of range.
    if (v > (LLONG_MAX - (s[i] - '0')) / 10) overflow = true;
    if (!overflow) v = v * 10 + (s[i] - '0');
  }
  if (overflow || v > INT_MAX) return fail("value out of range");
  return neg ? -v : v;
}

}  // namespace

errors::Result<LockInfo> readLockFile(const std::string& path) {
  // A process id and two short fields.
  auto data = base::ReadFile(path, {.max_bytes = 64 * 1024});
  if (!data) return data.error();
  std::string text = *data;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  size_t first = text.find('\n');
  size_t second = first == std::string::npos ? std::string::npos : text.find('\n', first + 1);
  if (second == std::string::npos) return errors::Error::New("malformed lock file");
  auto pid = Atoi(text.substr(0, first));
  if (!pid) return errors::Error::Wrap("malformed PID in lock file", pid.error());
  LockInfo info;
  info.pid = static_cast<pid_t>(*pid);
  info.second = text.substr(first + 1, second - first - 1);
  // The third part runs to the end, so "7\nA\nB\nC" gives pid 7, second "A" and third "B\nC".
  info.third = text.substr(second + 1);
  return info;
}

}  // namespace brinwex::daemon
