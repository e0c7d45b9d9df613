# The fuzz build: clang-14 for 32-bit x86, with the same i386 layouts and libraries as the main
# build (cmake/i386-linux-gnu.cmake), which stays on g++. clang links against the multilib C++
# runtime of g++, so the two builds share libffi, GoogleTest and the C library.
include(${CMAKE_CURRENT_LIST_DIR}/i386-linux-gnu.cmake)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
