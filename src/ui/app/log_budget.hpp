// The dashboard's warnings that a misbehaving or absent service could
// repeat without end (a failed request, handshake or event): each name is
// written at most once a second, the first at once, each line with "count",
// the number of its kind folded into it since the last. Used on the loop
// thread only; nothing here fails.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/drop_tally.hpp"
#include "core/logging/logger.hpp"

namespace brinwex::app {

class LogBudget {
 public:
  using Clock = base::DropTally::Clock;

  // Writes msg at Warn with attrs and "count", unless a line of that name
  // was written less than a second before now.
  void Warn(const logging::Logger& logger, std::string_view msg, std::vector<logging::Attr> attrs, Clock::time_point now) {
    auto it = tallies_.find(msg);
    if (it == tallies_.end()) it = tallies_.emplace(std::string(msg), base::DropTally()).first;
    const auto n = it->second.Drop(now);
    if (!n) return;
    attrs.push_back({"count", *n});
    logger.Warn(msg, std::move(attrs));
  }

 private:
  std::map<std::string, base::DropTally, std::less<>> tallies_;
};

}  // namespace brinwex::app
