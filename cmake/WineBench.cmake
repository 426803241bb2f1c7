# Windows-side tests run under Wine, each on a bench of its own that its run starts and stops: a
# private prefix (made in a moment from the machine's booted one), a private Xvfb display and
# wineserver, its own COM ports and clipboard. So the suites share nothing and ctest runs them side
# by side; they mostly wait on the poll's seconds.
set(PX340_BENCH_DIR ${CMAKE_BINARY_DIR}/bench)
set(PX340_BENCH ${CMAKE_SOURCE_DIR}/scripts/wine-bench)
# The stand-in is a Linux program: the native build makes it.
set(PX340_STANDIN ${CMAKE_SOURCE_DIR}/build/native/standin/px340-standin CACHE FILEPATH
    "The terminal stand-in that serves a COM port's other end on the bench")

# The i686 program runs emulated here (a few seconds per start, minutes on a qemu before 9.1): its
# tree registers only the tests marked I686, and they are the x86_64 tree's test programs pointed
# at its PX340.exe.
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(PX340_I686 ON)
endif()
set(PX340_WIN64_TESTS ${CMAKE_SOURCE_DIR}/build/win64 CACHE PATH
    "The x86_64 build tree whose test programs drive the i686 PX340.exe")
# How long an i686 start may take to show the window: one start alone, or several at once.
set(PX340_I686_START_SECONDS 1200 CACHE STRING "Patience for an emulated start, in seconds")

# px340_add_wine_test(NAME n COMMAND target-or-path args...
#                     [PAIRS a:b ...]      COM port pairs: comA and comB are two ends of one pty pair
#                     [STANDIN port args]  the Linux stand-in serving the other end of COM<port>
#                     [LOCALE l] [TIMEOUT s] [ENVIRONMENT VAR=value ...]
#                     [COST s]          about how long it runs: ctest starts the longest first
#                     [PROCESSORS n]    of ctest -j's slots it takes (1 unless told)
#                     [I686])           registered in the i686 tree only, labelled i686; it is
#                                       skipped, with the reason, where 32-bit code cannot run
function(px340_add_wine_test)
  cmake_parse_arguments(T "I686" "NAME;LOCALE;TIMEOUT;COST;PROCESSORS" "COMMAND;PAIRS;STANDIN;ENVIRONMENT" ${ARGN})
  if(T_I686 AND NOT PX340_I686 OR PX340_I686 AND NOT T_I686)
    return()
  endif()
  set(bench_args)
  foreach(pair IN LISTS T_PAIRS)
    list(APPEND bench_args --pair ${pair})
  endforeach()
  if(T_STANDIN)
    list(JOIN T_STANDIN " " standin)
    list(APPEND bench_args --standin "${standin}")
  endif()
  if(T_LOCALE)
    list(APPEND bench_args --locale ${T_LOCALE})
  endif()
  if(T_I686)
    list(APPEND bench_args --needs-i686)
  endif()
  list(GET T_COMMAND 0 program)
  list(REMOVE_AT T_COMMAND 0)
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  add_test(NAME ${T_NAME}
           COMMAND ${PX340_BENCH} run ${PX340_BENCH_DIR}/${T_NAME} ${bench_args} -- ${program}
                   ${T_COMMAND})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "PX340_STANDIN=${PX340_STANDIN};${T_ENVIRONMENT}")
  if(T_COST)
    set_tests_properties(${T_NAME} PROPERTIES COST ${T_COST})
  endif()
  if(T_PROCESSORS)
    set_tests_properties(${T_NAME} PROPERTIES PROCESSORS ${T_PROCESSORS})
  endif()
  if(T_I686)
    set_tests_properties(${T_NAME} PROPERTIES LABELS i686 SKIP_RETURN_CODE 77)
  endif()
endfunction()
