// `brinwex ca-path`: where the service publishes its interception
// certificate authority; the file need not exist yet.
#include "cli/handlers.hpp"
#include "core/base/files.hpp"
#include "core/config/paths.hpp"

namespace brinwex::cli {

Error runCAPath(File& out) {
  auto dir = config::ConfigDir();
  if (!dir) return dir.error();
  (void)out.Write(base::JoinPath(*dir, "mitm-ca.pem") + "\n");
  return {};
}

}  // namespace brinwex::cli
