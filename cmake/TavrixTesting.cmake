# One helper to add a GoogleTest executable and register its cases with CTest.
find_package(GTest REQUIRED)
include(GoogleTest)

# Real EBSD files shared by the team live beside the project; tests that need
# them skip with a message when the folder is absent.
set(TAVRIX_SHARED_DATA_DIR "${PROJECT_SOURCE_DIR}/../shared/data" CACHE PATH
    "Folder of the shared real EBSD files")
set(TAVRIX_TEST_DATA_DIR "${PROJECT_SOURCE_DIR}/data")

# HDF5 test files (H5OINA, EDAX OIM) are written by h5py into the build folder
# by the CTest fixture tavrix_hdf5_fixtures (tests/map/make_hdf5_fixtures.py)
# before the tests that name it run.
set(TAVRIX_HDF5_FIXTURE_DIR "${PROJECT_BINARY_DIR}/tests/hdf5-fixtures")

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
