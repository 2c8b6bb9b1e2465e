// A run that removes one tree, for the removal's tests that stop it at a named point of a test build and
// change the tree meanwhile: prints "removed", or the chain of the error.
//
//   remove_tree_driver PATH [DESCRIPTORS]   (DESCRIPTORS: the limit on open files it runs under)
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <quendal/common/platform/fs.hpp>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: remove_tree_driver PATH [DESCRIPTORS]\n", stderr);
    return 2;
  }
  if (argc == 3) {
    const rlim_t descriptors = std::strtoul(argv[2], nullptr, 10);
    const rlimit limit{descriptors, descriptors};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
      return 2;
  }
  const quendal::Result<> removed = quendal::platform::remove_tree(argv[1]);
  std::string text = "removed";
  if (!removed) {
    text.clear();
    for (const std::string& message : removed.error().chain())
      text += (text.empty() ? "" : " / ") + message;
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}
