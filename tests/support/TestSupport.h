// Helpers shared by the GoogleTest tests: the files of TestFiles.h and the
// macros that skip or fail a test whose data is missing.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestFiles.h"  // IWYU pragma: export

// Skips the current test with a message when a shared data file is missing.
#define TAVRIX_REQUIRE_SHARED(var, name)                    \
  const std::string var = ::tavrix::test::SharedData(name); \
  if (var.empty()) GTEST_SKIP() << "shared data file " << (name) << " is not available here"

// Fails the current test when an HDF5 fixture file is missing (the fixture
// step did not run: run the tests through ctest).
#define TAVRIX_REQUIRE_HDF5_FIXTURE(var, name)               \
  const std::string var = ::tavrix::test::Hdf5Fixture(name); \
  if (var.empty())                                           \
  GTEST_FAIL() << "HDF5 fixture " << (name)                  \
               << " is missing; run the tests through "      \
                  "ctest, which writes it"
