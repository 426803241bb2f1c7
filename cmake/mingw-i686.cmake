set(PX340_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
# The build Windows users run; here it runs emulated, through qemu and the 32-bit Wine loader.
set(PX340_MANIFEST_ARCH X86)
