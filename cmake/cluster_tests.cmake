# The cluster tests: pytest over python/tests/test_cluster.py with Debian's interpreter
# (the one that has python3-distributed and python3-pytest; a python3 earlier on PATH may
# be another), against the library and the drovik program of this build. Without pytest
# the test reports itself skipped, naming the package; without Dask, pytest skips it.
set(DROVIK_CLUSTER_PYTHON "/usr/bin/python3" CACHE FILEPATH
    "Interpreter for the cluster tests (it needs python3-pytest and python3-distributed)")
set(cluster_test ${CMAKE_SOURCE_DIR}/python/tests/test_cluster.py)
if(EXISTS ${DROVIK_CLUSTER_PYTHON})
  execute_process(COMMAND ${DROVIK_CLUSTER_PYTHON} -c "import pytest"
                  RESULT_VARIABLE cluster_no_pytest OUTPUT_QUIET ERROR_QUIET)
else()
  set(cluster_no_pytest 1)
endif()
if(cluster_no_pytest)
  add_test(NAME Python.Cluster
           COMMAND ${CMAKE_COMMAND} -E echo "SKIPPED [cluster] needs python3-pytest at ${DROVIK_CLUSTER_PYTHON}")
else()
  add_test(NAME Python.Cluster
           COMMAND ${DROVIK_CLUSTER_PYTHON} -m pytest -q -rs -p no:cacheprovider ${cluster_test})
  set_tests_properties(Python.Cluster PROPERTIES
    ENVIRONMENT "PYTHONPATH=${CMAKE_SOURCE_DIR}/python;DROVIK_LIBRARY=$<TARGET_FILE:drovik_shared>;DROVIK_BIN=$<TARGET_FILE:drovik>"
    TIMEOUT 900)
endif()
# pytest's skip lines, and the line above, both start so.
set_tests_properties(Python.Cluster PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED \\[")
