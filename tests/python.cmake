# The Python package's tests (python/tests), run by Debian's pytest on the interpreter the
# module is built for, against this build's module and programs.
if(HAPLD_PYTHON)
  add_test(NAME python_pytest
           COMMAND ${HAPLD_PYTHON_EXECUTABLE} -m pytest -q -p no:cacheprovider ${PROJECT_SOURCE_DIR}/python/tests)
  set_tests_properties(python_pytest PROPERTIES
    ENVIRONMENT "HAPLD_BUILD=${PROJECT_BINARY_DIR};HAPLD_SOURCE=${PROJECT_SOURCE_DIR};${hapld_test_environment}"
    LABELS python TIMEOUT 900)
endif()
