#include <dlfcn.h>

#include <quendal/common/platform/shared_library.hpp>
#include <utility>

namespace quendal::platform {
namespace {

std::unexpected<Error> load_failure(const std::string& soname) {
  const char* reason = dlerror();
  return failf("Failed to load {}: {}", soname, reason != nullptr ? reason : "unknown reason");
}

}  // namespace

Result<SharedLibrary> SharedLibrary::open(std::string soname) {
  // Bound at once, so that a library missing a function it needs fails here and not in the middle of
  // a transfer; kept local, so that its symbols never stand in for another library's.
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    return load_failure(soname);
  return SharedLibrary(std::move(soname), handle);
}

Result<void*> SharedLibrary::symbol(const char* name) const {
  // Cleared first, so that the reason given is this look-up's.
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr)
    return load_failure(soname_);
  return address;
}

}  // namespace quendal::platform
