#include <cerrno>
#include <cstring>
#include <quendal/common/error.hpp>

namespace quendal {
namespace {

ErrorKind kind_of_errno(int errnum) {
  switch (errnum) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return ErrorKind::PermissionDenied;
    case EEXIST:
      return ErrorKind::AlreadyExists;
    case EINVAL:
      return ErrorKind::InvalidInput;
    default:
      return ErrorKind::Other;
  }
}

}  // namespace

Error Error::from_errno(int errnum) {
  char buffer[256];
  // GNU strerror_r returns the text, which need not be in `buffer`.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  Error error(fmt::format("{} (os error {})", text, errnum), kind_of_errno(errnum));
  error.os_code_ = errnum;
  return error;
}

Error Error::last_os_error() {
  return from_errno(errno);
}

Error Error::from_error_code(const std::error_code& code) {
  // The standard library reports the file system's failures by their errno values here.
  return from_errno(code.value());
}

}  // namespace quendal
