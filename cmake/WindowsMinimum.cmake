# The oldest Windows each flavour runs on: the "minimum" line of res/windows-imports.txt, which
# lists every function the program imports and the first Windows that has it.
#   PX340_WINDOWS_MINIMUM       "5.1"
#   PX340_WINDOWS_MINIMUM_HEX   "0x0501", as _WIN32_WINNT writes it
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(PX340_WINDOWS_FLAVOUR win64)
else()
  set(PX340_WINDOWS_FLAVOUR win32)
endif()
set(imports ${CMAKE_SOURCE_DIR}/res/windows-imports.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${imports})
file(STRINGS ${imports} minimum REGEX "^minimum ${PX340_WINDOWS_FLAVOUR} ")
if(NOT minimum MATCHES "^minimum ${PX340_WINDOWS_FLAVOUR} ([0-9]+)\\.([0-9]+)")
  message(FATAL_ERROR "${imports} states no minimum for ${PX340_WINDOWS_FLAVOUR}")
endif()
set(PX340_WINDOWS_MAJOR ${CMAKE_MATCH_1})
set(PX340_WINDOWS_MINOR ${CMAKE_MATCH_2})
set(PX340_WINDOWS_MINIMUM ${PX340_WINDOWS_MAJOR}.${PX340_WINDOWS_MINOR})
math(EXPR PX340_WINDOWS_MINIMUM_HEX "${PX340_WINDOWS_MAJOR} * 256 + ${PX340_WINDOWS_MINOR}"
     OUTPUT_FORMAT HEXADECIMAL)
string(REGEX REPLACE "^0x" "" digits ${PX340_WINDOWS_MINIMUM_HEX})
string(LENGTH ${digits} length)
math(EXPR padding "4 - ${length}")
string(REPEAT 0 ${padding} zeros)
set(PX340_WINDOWS_MINIMUM_HEX 0x${zeros}${digits})

# The program's header says which Windows it needs: the loader of an older one refuses it for
# that reason rather than for a missing entry point.
function(px340_stamp_windows_minimum target)
  target_link_options(${target} PRIVATE
    -Wl,--major-os-version,${PX340_WINDOWS_MAJOR} -Wl,--minor-os-version,${PX340_WINDOWS_MINOR}
    -Wl,--major-subsystem-version,${PX340_WINDOWS_MAJOR}
    -Wl,--minor-subsystem-version,${PX340_WINDOWS_MINOR})
endfunction()

# The Windows whose calls the headers declare, for the folders added from here on.
function(px340_target_windows version)
  get_directory_property(definitions COMPILE_DEFINITIONS)
  list(FILTER definitions EXCLUDE REGEX "^(_WIN32_WINNT|WINVER)=")
  list(APPEND definitions _WIN32_WINNT=${version} WINVER=${version})
  set_directory_properties(PROPERTIES COMPILE_DEFINITIONS "${definitions}")
endfunction()
