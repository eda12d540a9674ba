# hapld stream, run as a pipeline runs it, against hapflow and its own plain build.
find_package(ZLIB REQUIRED)
hapld_test(hapld_stream_test cli/hapld_stream_test.cpp LABELS threads)
target_link_libraries(hapld_stream_test PRIVATE run_program PkgConfig::HTS ZLIB::ZLIB)
target_include_directories(hapld_stream_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(hapld_stream_test PRIVATE
  HAPLD_BIN="$<TARGET_FILE:hapld_tool>"
  HAPLD_PLAIN_BIN="$<TARGET_FILE:hapld_tool_plain>"
  HAPFLOW_BIN="$<TARGET_FILE:hapflow>"
  EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
add_dependencies(hapld_stream_test hapld_tool hapld_tool_plain hapflow)

hapld_test(hapld_stream_lines_test unit/hapld_stream_lines_test.cpp)
target_link_libraries(hapld_stream_lines_test PRIVATE hapld)

# hapld plot: the tables it reads, and the program drawing them.
hapld_test(hapld_plot_table_test unit/hapld_plot_table_test.cpp)
target_link_libraries(hapld_plot_table_test PRIVATE hapld)

hapld_test(hapld_plot_test cli/hapld_plot_test.cpp)
target_link_libraries(hapld_plot_test PRIVATE hapld_draw run_program PkgConfig::HTS ZLIB::ZLIB)
target_include_directories(hapld_plot_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(hapld_plot_test PRIVATE
  HAPLD_BIN="$<TARGET_FILE:hapld_tool>"
  HAPPLOT_BIN="$<TARGET_FILE:happlot>"
  HAPWIN_BIN="$<TARGET_FILE:hapwin>"
  EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
add_dependencies(hapld_plot_test hapld_tool happlot hapwin)

# The pages of the two commands (as built, with the version: packaging.cmake) read without
# warnings and carry the version; the completion parses.
foreach(page hapld-stream hapld-plot)
  add_test(NAME ${page}_page COMMAND sh -c
    "man --warnings -l '${PROJECT_BINARY_DIR}/man/${page}.1' 2>&1 >/dev/null | grep . && exit 1;
     man -l '${PROJECT_BINARY_DIR}/man/${page}.1' 2>/dev/null | grep -q '${PROJECT_VERSION}'")
endforeach()
add_test(NAME hapld_stream_plot_completion COMMAND bash -n ${PROJECT_SOURCE_DIR}/hapld/hapld.bash-completion)
