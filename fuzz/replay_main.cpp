// Replays fuzz inputs without libFuzzer. Usage:
//   fuzz_<target>_replay --max-len=N SEEDS [FOLDER|FILE ...]
// Every regular file in the folders (and files) named goes through the
// target's LLVMFuzzerTestOneInput, in name order. A missing folder is
// skipped (a target has no crashes/ until something was found). A failing
// property aborts inside the target, so the test fails on the input it
// names last. A seed (a file of SEEDS) longer than N, the length the target
// is fuzzed with, fails too: libFuzzer would cut it there. Inputs worth
// replaying that are longer go in another folder.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::string flag = "--max-len=";
  if (argc < 3 || std::string(argv[1]).rfind(flag, 0) != 0) {
    std::fprintf(stderr, "usage: %s --max-len=N SEEDS [FOLDER|FILE ...]\n", argv[0]);
    return 2;
  }
  const size_t maxLen = std::stoul(std::string(argv[1]).substr(flag.size()));
  // Each input, and whether it is a seed.
  std::vector<std::pair<fs::path, bool>> inputs;
  for (int i = 2; i < argc; i++) {
    std::error_code ec;
    fs::path p(argv[i]);
    if (fs::is_directory(p, ec)) {
      for (const auto& e : fs::directory_iterator(p, ec)) {
        if (e.is_regular_file(ec) && e.path().filename().string()[0] != '.') inputs.emplace_back(e.path(), i == 2);
      }
    } else if (fs::is_regular_file(p, ec)) {
      inputs.emplace_back(p, i == 2);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  for (const auto& [p, seed] : inputs) {
    std::fprintf(stderr, "replay %s\n", p.c_str());
    std::ifstream in(p, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "cannot read %s\n", p.c_str());
      return 1;
    }
    if (seed && data.size() > maxLen) {
      std::fprintf(stderr, "%s: a seed of %zu bytes, longer than the target's maximum input length (%zu)\n",
                   p.c_str(), data.size(), maxLen);
      return 1;
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  std::printf("%zu inputs replayed\n", inputs.size());
  return inputs.empty() ? 1 : 0;
}
