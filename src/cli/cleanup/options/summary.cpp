#include "cli/cleanup/options/options.hpp"
#include "core/base/files.hpp"
#include "core/types/json.hpp"

namespace brinwex::types {

// Every member always written; "errors" is a list even when empty, which is
// what scripts reading the summary expect.
template <>
struct JSONRecord<cleanup::Summary> {
  static constexpr std::string_view kName = "Summary";
  static constexpr auto Members() {
    using S = cleanup::Summary;
    return std::tuple{Field("rcBlocksRemoved", &S::rcBlocksRemoved),
                      Field("serviceFileRemoved", &S::serviceFileRemoved),
                      Field("serviceUnloadSucceeded", &S::serviceUnloadSucceeded),
                      Field("serviceUnloadFailedAllowed", &S::serviceUnloadFailedAllowed),
                      Field("serviceUnloadSkipped", &S::serviceUnloadSkipped),
                      Field("userDataFilesRemoved", &S::userDataFilesRemoved),
                      Field("userDataFilesSkipped", &S::userDataFilesSkipped),
                      Field("cleanupDataRequested", &S::cleanupDataRequested),
                      Field("dryRun", &S::dryRun),
                      ListField("errors", &S::errors)};
  }
};

}  // namespace brinwex::types

namespace brinwex::cleanup {

// Error texts carry paths, which need not be valid UTF-8: the encoder writes
// what is not as U+FFFD.
std::string Summary::ToJSON() const { return types::Indent(types::Encode(*this), "  "); }

errors::Error Summary::WriteJSON(const std::string& path) const {
  std::string data = ToJSON();
  base::AtomicWriteOptions o;
  o.mode = 0600;
  o.temp_prefix = base::BaseName(path) + ".tmp.";
  o.temp_suffix = "";
  return base::WriteFileAtomic(path, data, o);
}

}  // namespace brinwex::cleanup
