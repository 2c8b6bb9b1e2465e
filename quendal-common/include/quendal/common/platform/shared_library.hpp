// Shared libraries opened at run time, so that a run loads the network, archive and crypto libraries
// only when its command uses them. A library's functions are listed once, in a table whose types come
// from the library's own header (see `QUENDAL_LIBRARY_FUNCTION`).
#pragma once

#include <quendal/common/error.hpp>
#include <string>

namespace quendal::platform {

// An opened shared library. It stays loaded to the end of the run: functions looked up in it may be
// called from anywhere, at any time, and some of these libraries cannot be unloaded safely.
class SharedLibrary {
 public:
  // Opens the library `soname` (looked up as the dynamic linker does), with every symbol bound at once.
  // A library that cannot be found or loaded is "Failed to load {soname}: {reason}".
  static Result<SharedLibrary> open(std::string soname);

  // Points `function` at the library's function `name`; a missing one is "Failed to load {soname}:
  // {reason}".
  template <class F>
  Result<void> bind(F*& function, const char* name) const {
    function = reinterpret_cast<F*>(QTRY(symbol(name)));
    return {};
  }

  const std::string& soname() const { return soname_; }

 private:
  SharedLibrary(std::string soname, void* handle) : soname_(std::move(soname)), handle_(handle) {}
  Result<void*> symbol(const char* name) const;

  std::string soname_;
  void* handle_;
};

}  // namespace quendal::platform

// A library's function table is a struct whose members are declared, from one list of the library's
// function names, with `QUENDAL_LIBRARY_FUNCTION`: each is a pointer typed by the function's own
// prototype, so that the table cannot drift from the header it was built against. Its loader expands the
// same list with `QUENDAL_BIND_LIBRARY_FUNCTION`, which binds `table.name` in the `SharedLibrary`
// `library` and returns the error of a missing one from the enclosing function.
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is the member's name.
#define QUENDAL_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr;
#define QUENDAL_BIND_LIBRARY_FUNCTION(name) QTRY(library.bind(table.name, #name));

// Defines `const Result<Table>& accessor()`: the table `Table` of `list`'s functions bound in the library
// `soname`, loaded by the first call; every later call gives the same table or the same error. Code that
// holds a handle made by the library may use the table unchecked.
// clang-format off
#define QUENDAL_LOADED_LIBRARY(Table, list, soname, accessor)                         \
  const ::quendal::Result<Table>& accessor() {                                        \
    static const ::quendal::Result<Table> loaded = []() -> ::quendal::Result<Table> { \
      const ::quendal::platform::SharedLibrary library =                              \
          QTRY(::quendal::platform::SharedLibrary::open(soname));                     \
      Table table;                                                                    \
      list(QUENDAL_BIND_LIBRARY_FUNCTION)                                             \
      return table;                                                                   \
    }();                                                                              \
    return loaded;                                                                    \
  }
// clang-format on
