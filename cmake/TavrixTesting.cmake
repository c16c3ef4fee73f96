# One helper to add a GoogleTest executable and register its cases with CTest.
find_package(GTest REQUIRED)
include(GoogleTest)

# tavrix_add_test(<name> SOURCES <files...> [LIBS <targets...>]
#                 [FIXTURES <ctest fixtures...>])
function(tavrix_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;FIXTURES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tavrix::core tavrix_test_support
                        GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
  set(_fixtures)
  if(ARG_FIXTURES)
    set(_fixtures FIXTURES_REQUIRED "${ARG_FIXTURES}")
  endif()
  gtest_discover_tests(${name}
    PROPERTIES ENVIRONMENT "TAVRIX_SHARED_DATA=${TAVRIX_SHARED_DATA_DIR}" ${_fixtures}
    DISCOVERY_TIMEOUT 60)
endfunction()
