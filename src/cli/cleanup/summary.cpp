/*
 * Builds the clean-up summary as ordered JSON, so its members always appear in this order, and
 * writes it to disk through an atomic temporary file.
 */
#include <nlohmann/json.hpp>

#include "cli/cleanup/options.hpp"
#include "core/base/files.hpp"

namespace brinwex::cleanup {

std::string Summary::ToJSON() const {
  nlohmann::ordered_json j;
  j["rcBlocksRemoved"] = rcBlocksRemoved;
  j["serviceFileRemoved"] = serviceFileRemoved;
  j["serviceUnloadSucceeded"] = serviceUnloadSucceeded;
  j["serviceUnloadFailedAllowed"] = serviceUnloadFailedAllowed;
  j["serviceUnloadSkipped"] = serviceUnloadSkipped;
  j["userDataFilesRemoved"] = userDataFilesRemoved;
  j["userDataFilesSkipped"] = userDataFilesSkipped;
  j["cleanupDataRequested"] = cleanupDataRequested;
  j["dryRun"] = dryRun;
  // Set explicitly so an empty error list still writes [] instead of leaving the key out.
  j["errors"] = nlohmann::ordered_json::array();
  for (const auto& e : errors) j["errors"].push_back(e);
  // Error texts carry paths, which need not be valid UTF-8.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

errors::Error Summary::WriteJSON(const std::string& path) const {
  std::string data = ToJSON();
  base::AtomicWriteOptions o;
  o.mode = 0600;
  // The temporary name starts from the target's base name, e.g. "summary.json.tmp." for
  // summary.json.
  o.temp_prefix = base::BaseName(path) + ".tmp.";
  o.temp_suffix = "";
  return base::WriteFileAtomic(path, data, o);
}

}  // namespace brinwex::cleanup
