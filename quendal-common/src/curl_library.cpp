/*
 * Instantiates the table of libcurl functions and its `libcurl()` accessor.
 */
#include "curl_library.hpp"

namespace quendal::curl_library {

QUENDAL_LOADED_LIBRARY(Functions, QUENDAL_LIBCURL_FUNCTIONS, QUENDAL_LIBCURL_SONAME, libcurl)

}  // namespace quendal::curl_library
