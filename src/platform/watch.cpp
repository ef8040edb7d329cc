#include "platform/watch.hpp"

namespace brinwex::platform {

const errors::Error ErrWatchNotExist = errors::Error::Sentinel("watch: no such file or directory");
const errors::Error ErrWatchClosed = errors::Error::Sentinel("watch: closed");

}  // namespace brinwex::platform
