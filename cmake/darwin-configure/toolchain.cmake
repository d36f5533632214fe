# Configures the project as a Mac build would, on a machine that is not a Mac:
# the CMake code that only runs for Apple (the bundle, the disk image, the
# Objective-C++ sources) is read and generated, so an error there shows up in
# the Linux CI instead of on the first Mac. Nothing is compiled or linked: the
# packages found come from stubs/ beside this file, which declare the targets
# and CMake functions the project uses and nothing else.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 23.0)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(CMAKE_OSX_ARCHITECTURES arm64)
set(CMAKE_OSX_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/sdk")

# The compilers are only identified, never asked to link for the Mac.
find_program(VEXIL_DARWIN_CLANGXX NAMES clang++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_program(VEXIL_DARWIN_CLANG NAMES clang REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(CMAKE_C_COMPILER "${VEXIL_DARWIN_CLANG}")
set(CMAKE_CXX_COMPILER "${VEXIL_DARWIN_CLANGXX}")
set(CMAKE_OBJCXX_COMPILER "${VEXIL_DARWIN_CLANGXX}")
set(CMAKE_C_COMPILER_TARGET arm64-apple-macos12)
set(CMAKE_CXX_COMPILER_TARGET arm64-apple-macos12)
set(CMAKE_OBJCXX_COMPILER_TARGET arm64-apple-macos12)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_COMPILER_WORKS ON)
set(CMAKE_CXX_COMPILER_WORKS ON)
set(CMAKE_OBJCXX_COMPILER_WORKS ON)

set(CMAKE_FIND_ROOT_PATH "${CMAKE_CURRENT_LIST_DIR}/stubs")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH "${CMAKE_CURRENT_LIST_DIR}/stubs")
# Apple's binary tools, which CMake looks for when it enables a language.
foreach(_tool IN ITEMS INSTALL_NAME_TOOL OTOOL LIPO)
  set(CMAKE_${_tool} "${CMAKE_CURRENT_LIST_DIR}/stubs/bin/noop-tool")
endforeach()
