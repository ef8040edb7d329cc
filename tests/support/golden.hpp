// View goldens of the dashboard's tests, kept as files
// under tests/, escapes made visible and every line closed with "|" so that
// trailing spaces show. BRINWEX_UPDATE_GOLDEN=1 rewrites the files instead
// of comparing (review the diff before committing).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "tui/visible.hpp"

namespace brinwex::testing {

inline std::string GoldenText(std::string_view view) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto nl = view.find('\n', start);
    out += Visible(view.substr(start, nl == std::string_view::npos ? nl : nl - start));
    out += "|\n";
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Compares view with tests/<relPath>.
inline void ExpectGolden(const std::string& relPath, std::string_view view) {
  const std::string path = std::string(BRINWEX_SOURCE_DIR) + "/tests/" + relPath;
  const std::string got = GoldenText(view);
  const char* update = std::getenv("BRINWEX_UPDATE_GOLDEN");
  if (update != nullptr && std::string_view(update) == "1") {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "missing golden " << path << " (BRINWEX_UPDATE_GOLDEN=1 writes it)";
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(want.str(), got) << "golden " << relPath;
}

}  // namespace brinwex::testing
