#include "platform/watch.hpp"

namespace brinwex::platform {

const errors::Error ErrWatchNotExist = errors::Error::New("watch: no such file or directory");
const errors::Error ErrWatchClosed = errors::Error::New("watch: closed");

}  // namespace brinwex::platform
