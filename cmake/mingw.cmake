# What the two MinGW-w64 toolchains share; each sets PX340_MINGW_PROCESSOR (i686 or x86_64)
# first. The -posix compilers, whose threads give the C++ library its mutexes and condition
# variables, and the resource compiler of the same target.
set(PX340_MINGW_TRIPLE ${PX340_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${PX340_MINGW_PROCESSOR})
set(CMAKE_C_COMPILER ${PX340_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PX340_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PX340_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${PX340_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
