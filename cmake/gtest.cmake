# GoogleTest as the targets GTest::gtest, GTest::gtest_main, GTest::gmock and GTest::gmock_main. The host's
# installed copy serves native builds; a cross build compiles Debian's sources (googletest package) with the
# cross compiler, since no ARM build of the library is packaged.
if(TARGET GTest::gtest)
  return()
endif()

set(ZKAUDEC_GTEST_SOURCES /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")

if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
endif()

if(NOT GTest_FOUND)
  if(NOT EXISTS ${ZKAUDEC_GTEST_SOURCES}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest not found: install libgtest-dev (host) or googletest (sources for cross builds)")
  endif()
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ZKAUDEC_GTEST_SOURCES} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(library gtest gtest_main gmock gmock_main)
    # Built as the sources come, not under the project's warning flags.
    get_target_property(options ${library} COMPILE_OPTIONS)
    if(options)
      list(REMOVE_ITEM options -Werror -Wshadow)
      set_target_properties(${library} PROPERTIES COMPILE_OPTIONS "${options}")
    endif()
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
endif()
