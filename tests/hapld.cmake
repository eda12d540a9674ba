# hapld pairs run as a program, against hapwin, its plain twin and htslib's readers.
hapld_test(hapld_pairs_test cli/hapld_pairs_test.cpp LABELS threads)
target_link_libraries(hapld_pairs_test PRIVATE hapwin_test_data run_program PkgConfig::HTS)
target_compile_definitions(hapld_pairs_test PRIVATE
  HAPLD_BIN="$<TARGET_FILE:hapld_tool>" HAPLD_PLAIN_BIN="$<TARGET_FILE:hapld_tool_plain>"
  HAPWIN_BIN="$<TARGET_FILE:hapwin>" HAPLD_VERSION="${PROJECT_VERSION}"
  EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
add_dependencies(hapld_pairs_test hapld_tool hapld_tool_plain hapwin)
