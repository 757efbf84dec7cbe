# The cluster tests: pytest over python/cluster_tests against the package of this build
# (PYTHONPATH=build/python) and its drovik program, on their own so that CTest runs them
# beside the package's tests. Where the package's tests cannot run, these are skipped for
# the same reason (python/tests.cmake); without Dask, pytest skips them naming the package.
if(drovik_python_skip)
  add_test(NAME Python.Cluster COMMAND ${CMAKE_COMMAND} -P ${CMAKE_BINARY_DIR}/python_skip.cmake)
  set_tests_properties(Python.Cluster PROPERTIES SKIP_REGULAR_EXPRESSION "python: Skipped")
else()
  add_test(NAME Python.Cluster
    COMMAND ${Python3_EXECUTABLE} -m pytest -q -rs -p no:cacheprovider
      --basetemp=${CMAKE_BINARY_DIR}/python-cluster-tests ${CMAKE_SOURCE_DIR}/python/cluster_tests)
  # pytest -rs prints "SKIPPED [N] file:line: reason" (python3-distributed missing).
  set_tests_properties(Python.Cluster PROPERTIES TIMEOUT 900 SKIP_REGULAR_EXPRESSION "SKIPPED \\["
    ENVIRONMENT "PYTHONPATH=${CMAKE_BINARY_DIR}/python;DROVIK_BIN=${CMAKE_BINARY_DIR}/drovik;DVK_BIN=${CMAKE_BINARY_DIR}/dvk;PYTHONDONTWRITEBYTECODE=1")
endif()
