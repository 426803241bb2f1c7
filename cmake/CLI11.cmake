# CLI11, the header-only command-line parser from Debian's libcli11-dev, as the target
# px340_cli11. Its headers sit in /usr/include beside glibc's, which a MinGW build must never
# see: the target's include directory holds nothing but a link to CLI/.
if(TARGET px340_cli11)
  return()
endif()

find_path(PX340_CLI11_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH DOC "The directory that holds CLI11's CLI/ (libcli11-dev)")
if(NOT PX340_CLI11_INCLUDE_DIR)
  message(FATAL_ERROR "CLI11 not found: scripts/install-deps installs libcli11-dev")
endif()

set(px340_cli11_dir ${CMAKE_BINARY_DIR}/cli11)
file(MAKE_DIRECTORY ${px340_cli11_dir})
file(CREATE_LINK ${PX340_CLI11_INCLUDE_DIR}/CLI ${px340_cli11_dir}/CLI SYMBOLIC)
add_library(px340_cli11 INTERFACE)
target_include_directories(px340_cli11 INTERFACE ${px340_cli11_dir})
