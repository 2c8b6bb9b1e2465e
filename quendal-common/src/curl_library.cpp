#include "curl_library.hpp"

namespace quendal::curl_library {
namespace {

Result<Functions> load() {
  const platform::SharedLibrary library = QTRY(platform::SharedLibrary::open(QUENDAL_LIBCURL_SONAME));
  Functions table;
  QUENDAL_LIBCURL_FUNCTIONS(QUENDAL_BIND_LIBRARY_FUNCTION)
  return table;
}

}  // namespace

const Result<Functions>& libcurl() {
  static const Result<Functions> table = load();
  return table;
}

}  // namespace quendal::curl_library
