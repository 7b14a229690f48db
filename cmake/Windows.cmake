# Settings of the Windows build (the mingw-w64 toolchain, see
# mingw-w64-x86_64.cmake), included by the top CMakeLists.txt.

# Every program in one folder, so a test finds its helper programs beside itself.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# nlohmann-json is header-only and the same on every system; its Debian
# headers are reached through a folder that holds nothing else, so the
# build machine's other headers stay out of sight.
set(MOXEL_HOST_HEADERS "${CMAKE_BINARY_DIR}/host-headers")
if(NOT EXISTS "${MOXEL_HOST_HEADERS}/nlohmann/json.hpp")
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann-json headers not found (Debian: nlohmann-json3-dev)")
  endif()
  file(MAKE_DIRECTORY "${MOXEL_HOST_HEADERS}")
  file(CREATE_LINK /usr/include/nlohmann "${MOXEL_HOST_HEADERS}/nlohmann" SYMBOLIC)
endif()
add_library(moxel_json INTERFACE)
target_include_directories(moxel_json SYSTEM INTERFACE "${MOXEL_HOST_HEADERS}")
# The name the libraries link in the Linux build too.
add_library(nlohmann_json::nlohmann_json ALIAS moxel_json)

if(MOXEL_BUILD_TESTS)
  enable_testing()
endif()
