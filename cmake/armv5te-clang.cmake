# The same ARMv5TE soft-float target as armv5te.cmake, compiled by clang: clang targets the triple and takes the
# C library, libstdc++ and the linker from Debian's g++-arm-linux-gnueabi, so both compilers build against one
# sysroot and their outputs can be compared byte for byte.
include(${CMAKE_CURRENT_LIST_DIR}/armv5te.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET arm-linux-gnueabi)
set(CMAKE_CXX_COMPILER_TARGET arm-linux-gnueabi)

# ARMv5 has no atomic instructions: clang calls libatomic for std::atomic (GoogleTest, the tests' heap). It is
# linked only where it is used, so the library itself does not need it.
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-Wl,--push-state,--as-needed -latomic -Wl,--pop-state")
