# The test tavrix_layer_guard (run by CTest with cmake -P): builds each probe
# target of cmake/TavrixLayers.cmake, a file of one layer that includes a
# header of a layer above it, and fails unless every build fails because that
# header is not found.
#   -DBUILD_DIR=... -DCONFIG=... -DCASES=<file of "target layer header" lines>
cmake_minimum_required(VERSION 3.25)

file(STRINGS "${CASES}" cases)
set(failures "")
foreach(line IN LISTS cases)
  string(REPLACE " " ";" parts "${line}")
  list(GET parts 0 target)
  list(GET parts 1 layer)
  list(GET parts 2 header)
  execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --config ${CONFIG} --target ${target}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "([.+])" "\\\\\\1" pattern "${header}")
  if(rc EQUAL 0)
    string(APPEND failures "${layer} compiled an include of ${header}\n")
  elseif(NOT "${out}${err}" MATCHES "${pattern}'?:? (No such file or directory|file not found)")
    string(APPEND failures "${layer}: the build of ${target} failed, but not for ${header}:\n"
                           "${out}${err}\n")
  else()
    message(STATUS "${layer} may not include ${header}: refused")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
