// Replays fuzz inputs without libFuzzer: every regular file in the folders
// (and files) named on the command line goes through the target's
// LLVMFuzzerTestOneInput, in name order. A missing folder is skipped (a
// target has no crashes/ until something was found). A failing property
// aborts inside the target, so the test fails on the input it names last.
// An input longer than libFuzzer's default maximum length fails too: as a
// seed it would raise that length for every input the fuzzer makes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// libFuzzer's maximum input length when none is given and no seed is longer.
constexpr size_t kMaxInput = 4096;

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; i++) {
    std::error_code ec;
    fs::path p(argv[i]);
    if (fs::is_directory(p, ec)) {
      for (const auto& e : fs::directory_iterator(p, ec)) {
        if (e.is_regular_file(ec) && e.path().filename().string()[0] != '.') inputs.push_back(e.path());
      }
    } else if (fs::is_regular_file(p, ec)) {
      inputs.push_back(p);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  for (const auto& p : inputs) {
    std::fprintf(stderr, "replay %s\n", p.c_str());
    std::ifstream in(p, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "cannot read %s\n", p.c_str());
      return 1;
    }
    if (data.size() > kMaxInput) {
      std::fprintf(stderr, "%s: %zu bytes, longer than libFuzzer's default maximum input length (%zu)\n", p.c_str(),
                   data.size(), kMaxInput);
      return 1;
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  std::printf("%zu inputs replayed\n", inputs.size());
  return inputs.empty() ? 1 : 0;
}
