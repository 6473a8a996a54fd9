# zkaudec_component(NAME): the sources of one folder become an object library that the shared
# library and the static test library both take in. Every .cpp below the folder belongs to it, except those
# in a tests/ folder at any depth, which become the test program NAME_tests.
set_property(GLOBAL PROPERTY ZKAUDEC_OBJECTS "")
set_property(GLOBAL PROPERTY ZKAUDEC_TEST_COMPONENTS "")

function(zkaudec_component name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/platform/heap/")
  set(tests ${sources})
  list(FILTER tests INCLUDE REGEX "/tests/")
  list(FILTER sources EXCLUDE REGEX "/tests/")
  if(NOT sources)
    return()
  endif()
  add_library(${name} OBJECT ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(${name} PRIVATE ZKAUDEC_BUILDING)
  set_property(GLOBAL APPEND PROPERTY ZKAUDEC_OBJECTS ${name})
  if(tests)
    set_property(GLOBAL APPEND PROPERTY ZKAUDEC_TEST_COMPONENTS ${name})
    set_property(GLOBAL PROPERTY ZKAUDEC_TESTS_${name} ${tests})
  endif()
endfunction()
