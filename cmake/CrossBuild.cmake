# What a cross build takes from the build machine: CLI11 is headers alone, the same for any
# target, but Debian installs it for the build machine only; its headers are copied aside, so
# that the cross compiler does not see the build machine's other headers.
if(NOT TARGET CLI11::CLI11)
  find_path(TIDEWELL_CLI11_HEADERS CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(COPY ${TIDEWELL_CLI11_HEADERS}/CLI DESTINATION ${CMAKE_BINARY_DIR}/host-headers)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                ${CMAKE_BINARY_DIR}/host-headers)
endif()

# GoogleTest from the source Debian's googletest package installs, built with the cross compiler.
if(TIDEWELL_BUILD_TESTS AND NOT TARGET GTest::gtest)
  set(TIDEWELL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its targets come with the names find_package gives them (GTest::gtest, GTest::gtest_main).
  add_subdirectory(${TIDEWELL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
