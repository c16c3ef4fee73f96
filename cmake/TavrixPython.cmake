# Finds what the Python package under python/ needs: a Python interpreter
# with its headers and pybind11 (Debian: python3-dev, pybind11-dev). The
# interpreter is /usr/bin/python3 when it exists, whose site packages hold
# Debian's numpy, pandas and dask; give Python_EXECUTABLE to choose another.
# Sets TAVRIX_PYTHON_FOUND.
if(NOT DEFINED Python_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH
      "Python interpreter the tavrix package is built and tested for")
endif()
find_package(Python 3.9 QUIET COMPONENTS Interpreter Development.Module)
set(TAVRIX_PYTHON_FOUND OFF)
if(Python_FOUND)
  find_package(pybind11 2.6 CONFIG QUIET)
  if(pybind11_FOUND)
    set(TAVRIX_PYTHON_FOUND ON)
  endif()
endif()
