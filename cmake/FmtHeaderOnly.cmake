# {fmt} for a target that has no {fmt} package of its own (a cross-build for
# Windows): the machine's {fmt} headers in header-only mode. They are copied
# into the build folder, since the machine's include folder must not come
# into the target's search path.
find_path(VEMLO_FMT_INCLUDE_DIR fmt/core.h NO_CMAKE_FIND_ROOT_PATH)
if(NOT VEMLO_FMT_INCLUDE_DIR)
  message(FATAL_ERROR "{fmt} not found: neither a package for the target nor the headers (Debian: libfmt-dev)")
endif()
set(VEMLO_FMT_COPY ${CMAKE_BINARY_DIR}/fmt-header-only)
file(COPY ${VEMLO_FMT_INCLUDE_DIR}/fmt DESTINATION ${VEMLO_FMT_COPY})
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt INTERFACE ${VEMLO_FMT_COPY})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
