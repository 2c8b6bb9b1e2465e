# Project-wide compile settings, linked into the project's own targets only.
add_library(quendal_settings INTERFACE)
target_compile_options(quendal_settings INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wimplicit-fallthrough -Wformat=2)
if(QUENDAL_WERROR)
  target_compile_options(quendal_settings INTERFACE -Werror)
endif()
# The C++ runtime is built into every program, so that starting one does not load and relocate it. The
# sanitizers' runtimes expect the shared one.
if(NOT QUENDAL_SANITIZE AND NOT QUENDAL_SANITIZE_THREAD)
  target_link_options(quendal_settings INTERFACE -static-libstdc++ -static-libgcc)
endif()
if(QUENDAL_SANITIZE)
  target_compile_options(quendal_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                   -fno-sanitize-recover=undefined)
  target_link_options(quendal_settings INTERFACE -fsanitize=address,undefined)
endif()
if(QUENDAL_SANITIZE_THREAD)
  target_compile_options(quendal_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(quendal_settings INTERFACE -fsanitize=thread)
endif()
if(QUENDAL_FUZZ)
  # Coverage for the fuzzer in all of the project's own code; only the fuzz targets link its driver.
  # libstdc++ 12 offers <expected> only to a compiler that announces C++20 concepts in full, which clang
  # 16 does not, though it compiles what <expected> needs.
  target_compile_options(quendal_settings INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                                   -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                                                   -U__cpp_concepts -D__cpp_concepts=202002L)
  target_link_options(quendal_settings INTERFACE -fsanitize=address,undefined)
endif()

# Adds one GoogleTest executable built from every tests/*.cpp of a unit, linked to the libraries given
# after its name (GTest::gmock among them for a unit whose tests use it).
function(quendal_unit_tests name)
  if(NOT QUENDAL_BUILD_TESTS)
    return()
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT test_sources)
    return()
  endif()
  add_executable(${name} ${test_sources})
  target_link_libraries(${name} PRIVATE ${ARGN} quendal-testing GTest::gtest_main quendal_settings)
  target_compile_definitions(${name} PRIVATE QUENDAL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# Lets the test or driver `target` include the private headers of the module `module` (its
# QUENDAL_PRIVATE_HEADERS folder) by their plain names; the modules themselves never reach another's.
function(quendal_private_headers target module)
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${module},QUENDAL_PRIVATE_HEADERS>)
endfunction()
