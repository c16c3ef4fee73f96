# The install test (run by CTest with cmake -P): installs the built tree into
# a fresh prefix, checks that exactly the public headers went there and that
# each compiles on its own, builds examples/ against the installed package
# with find_package, and runs the example on a copy of a bundled map and, when
# HDF5_FIXTURE_DIR is given, on an LZF-compressed H5OINA file with
# HDF5_PLUGIN_PATH pointing elsewhere (the installed library finds the LZF
# plugin by itself).
#   -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCONFIG=...
#   -DCXX_COMPILER=... -DC_COMPILER=... [-DLAUNCHER=...] [-DHDF5_FIXTURE_DIR=...]
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})

file(GLOB_RECURSE installed RELATIVE ${prefix}/include ${prefix}/include/*)
list(SORT installed)
set(public tavrix/error.h tavrix/grains.h tavrix/map.h tavrix/pictures.h tavrix/tavrix.h
    tavrix/version.h)
if(NOT installed STREQUAL public)
  message(FATAL_ERROR "installed headers: ${installed}\nexpected: ${public}")
endif()

# The package enables C for its HDF5 dependency: the tree's C compiler then.
set(configure_args -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=${CONFIG}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_C_COMPILER=${C_COMPILER}
    "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror")
if(LAUNCHER)
  list(APPEND configure_args -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}
       -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER})
endif()

# Each public header on its own, as the only include of a file.
set(headers_dir ${WORK_DIR}/headers)
set(sources "")
foreach(h IN LISTS public)
  string(MAKE_C_IDENTIFIER ${h} name)
  file(WRITE ${headers_dir}/${name}.cpp "#include <${h}>\n")
  list(APPEND sources ${name}.cpp)
endforeach()
file(WRITE ${headers_dir}/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.25)\nproject(TavrixHeaders LANGUAGES CXX)\n"
  "find_package(Tavrix 0.1 REQUIRED)\n"
  "add_library(headers OBJECT ${sources})\n"
  "target_link_libraries(headers PRIVATE Tavrix::core)\n")
run(${CMAKE_COMMAND} -S ${headers_dir} -B ${headers_dir}/build ${configure_args})
run(${CMAKE_COMMAND} --build ${headers_dir}/build)

# The example, built as an outside project.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/example ${configure_args})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/example)
file(COPY ${SOURCE_DIR}/data/steel-29x31.ang DESTINATION ${WORK_DIR})
run(${WORK_DIR}/example/tavrix_example_grains ${WORK_DIR}/steel-29x31.ang 10 5)
if(NOT run_out MATCHES "^29 x 31 pixels, [1-9][0-9]* grains\nlargest: grain [0-9]+, [0-9]+ pixels")
  message(FATAL_ERROR "unexpected output of the example:\n${run_out}")
endif()
foreach(f steel-29x31_GrainStat_10_5.txt steel-29x31_MisStat_10_5.txt)
  if(NOT EXISTS ${WORK_DIR}/${f})
    message(FATAL_ERROR "the example did not write ${f}")
  endif()
endforeach()

if(HDF5_FIXTURE_DIR)
  file(COPY ${HDF5_FIXTURE_DIR}/h5oina/lzf.h5oina DESTINATION ${WORK_DIR})
  run(${CMAKE_COMMAND} -E env HDF5_PLUGIN_PATH=${WORK_DIR}/no-plugins-here
      ${WORK_DIR}/example/tavrix_example_grains ${WORK_DIR}/lzf.h5oina 6)
  if(NOT run_out MATCHES "^4 x 3 pixels, [1-9][0-9]* grains\n")
    message(FATAL_ERROR "unexpected output of the example on an H5OINA file:\n${run_out}")
  endif()
endif()
message(STATUS "installed package, headers and example work")
