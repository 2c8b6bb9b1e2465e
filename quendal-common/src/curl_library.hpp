// The libcurl functions that the HTTP client and the URL parser use, loaded on first use, so that a run
// that never touches a URL does not load libcurl and the many libraries behind it.
#pragma once

#include <curl/curl.h>

#include <quendal/common/error.hpp>
#include <quendal/common/platform/shared_library.hpp>

namespace quendal::curl_library {

#define QUENDAL_LIBCURL_FUNCTIONS(F) \
  F(curl_global_init)                \
  F(curl_easy_init)                  \
  F(curl_easy_cleanup)               \
  F(curl_easy_setopt)                \
  F(curl_easy_getinfo)               \
  F(curl_easy_perform)               \
  F(curl_easy_strerror)              \
  F(curl_url)                        \
  F(curl_url_cleanup)                \
  F(curl_url_get)                    \
  F(curl_url_set)                    \
  F(curl_url_strerror)               \
  F(curl_free)

struct Functions {
  QUENDAL_LIBCURL_FUNCTIONS(QUENDAL_LIBRARY_FUNCTION)
};

// The table, loaded by the first call; every later call gives the same table or the same error
// ("Failed to load libcurl.so.4: ..."). Code that holds a libcurl handle may use the table unchecked.
const Result<Functions>& libcurl();

}  // namespace quendal::curl_library
