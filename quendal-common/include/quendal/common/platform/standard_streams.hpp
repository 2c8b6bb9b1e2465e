// Making sure the standard streams are open before anything else opens a file, so that a file opened
// later never lands on descriptor 0, 1 or 2 and receives what was meant for a closed stream.
#pragma once

#include <quendal/common/error.hpp>

namespace quendal::platform {

// Opens /dev/null read-only in place of each of descriptors 0, 1 and 2 that is not open: reading a closed
// standard input then gives end of file, and writing to a closed standard output or error fails (EBADF)
// instead of going anywhere. Open descriptors are left as they are. Meant to run first, before any other
// file or thread exists. Fails, with the operating system's error, when /dev/null cannot be opened.
Result<> secure_standard_streams();

}  // namespace quendal::platform
