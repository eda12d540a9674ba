# The progress line under a pseudo-terminal, and silence without one.
hapld_test(progress_test cli/progress_test.cpp)
target_link_libraries(progress_test PRIVATE hapwin_test_data run_program util)
target_compile_definitions(progress_test PRIVATE
  HAPWIN_BIN="$<TARGET_FILE:hapwin>" HAPFLOW_BIN="$<TARGET_FILE:hapflow>" HAPLD_BIN="$<TARGET_FILE:hapld_tool>")
add_dependencies(progress_test hapwin hapflow hapld_tool)

# cmake --install and cpack -G DEB into a temporary folder, then the installed programs and pages.
add_test(NAME install_and_package
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli/install_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})

# The Debian package as lintian, Debian's checker, sees it: no error.
add_test(NAME package_lintian
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli/package_lintian_test.sh ${PROJECT_BINARY_DIR})
set_tests_properties(package_lintian PROPERTIES SKIP_RETURN_CODE 77)
