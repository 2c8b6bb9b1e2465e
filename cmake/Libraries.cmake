# How the program reaches its libraries. A run's start-up time is mostly the dynamic linker's, so: the
# network, archive and crypto libraries are opened at run time, through the platform module's loader, by
# the commands that use them; RE2, {fmt} (header-only) and the C++ runtime are built into the program.

# RE2 from its static archive, whose only dependency is the thread library.
find_library(QUENDAL_RE2_ARCHIVE NAMES libre2.a REQUIRED)
add_library(quendal_re2 INTERFACE)
target_link_libraries(quendal_re2 INTERFACE ${QUENDAL_RE2_ARCHIVE} Threads::Threads)
target_include_directories(quendal_re2 SYSTEM INTERFACE ${RE2_INCLUDE_DIRS})

# Lets `target` call the shared library `library_file` (of the imported target `imported`) through the
# loader: it gets the library's headers, for the prototypes, and its soname as the string macro `macro`.
function(quendal_loaded_library target imported macro library_file)
  execute_process(COMMAND ${CMAKE_READELF} -d ${library_file}
                  OUTPUT_VARIABLE dynamic_section RESULT_VARIABLE readelf_result ERROR_QUIET)
  if(NOT readelf_result EQUAL 0 OR NOT dynamic_section MATCHES "Library soname: \\[([A-Za-z0-9_.+-]+)\\]")
    message(FATAL_ERROR "Cannot read the soname of ${library_file}")
  endif()
  target_include_directories(${target} SYSTEM PRIVATE $<TARGET_PROPERTY:${imported},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PRIVATE ${macro}="${CMAKE_MATCH_1}")
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endfunction()
