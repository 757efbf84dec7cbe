# The Python package's tests: python/tests/ run by pytest against the package in the build
# tree (PYTHONPATH=build/python). Where the package cannot be built or pytest is missing,
# one test prints why, and CTest counts it skipped (scripts/skip_summary.sh lists it).
set(drovik_python_skip "")
if(NOT Python3_Interpreter_FOUND)
  set(drovik_python_skip "Python tests need a Python interpreter (Debian: python3)")
elseif(NOT DROVIK_PYTHON)
  if(DROVIK_SANITIZE)
    set(drovik_python_skip "Python tests are not run in a sanitizer build")
  elseif(Python3_Development.Module_FOUND)
    set(drovik_python_skip "Python tests: the package is not built (DROVIK_PYTHON=OFF)")
  else()
    set(drovik_python_skip "Python tests need Python's headers (Debian: python3-dev)")
  endif()
else()
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pytest"
    RESULT_VARIABLE drovik_no_pytest OUTPUT_QUIET ERROR_QUIET)
  if(drovik_no_pytest)
    set(drovik_python_skip "Python tests need pytest for ${Python3_EXECUTABLE} (Debian: python3-pytest)")
  endif()
endif()

if(drovik_python_skip)
  file(WRITE ${CMAKE_BINARY_DIR}/python_skip.cmake
    "message(\"python: Skipped\")\nmessage(\"${drovik_python_skip}\")\n")
  add_test(NAME Python.Package COMMAND ${CMAKE_COMMAND} -P ${CMAKE_BINARY_DIR}/python_skip.cmake)
  set_tests_properties(Python.Package PROPERTIES SKIP_REGULAR_EXPRESSION "python: Skipped")
else()
  # pytest's own temporary directory and cache stay inside the build tree.
  add_test(NAME Python.Package
    COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider
      --basetemp=${CMAKE_BINARY_DIR}/python-tests ${CMAKE_SOURCE_DIR}/python/tests)
  set_tests_properties(Python.Package PROPERTIES TIMEOUT 900
    ENVIRONMENT "PYTHONPATH=${CMAKE_BINARY_DIR}/python;DROVIK_BIN=${CMAKE_BINARY_DIR}/drovik;DVK_BIN=${CMAKE_BINARY_DIR}/dvk;PYTHONDONTWRITEBYTECODE=1")
endif()
