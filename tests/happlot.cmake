# happlot: the table, the grid and the axis as unit tests; the program's pictures checked at
# their cell centres, in its own PNG and in its PDF and SVG rendered by poppler and librsvg.
# The text check is held against Cairo's own.
hapld_test(happlot_unit_test unit/happlot_table_test.cpp unit/happlot_grid_test.cpp unit/happlot_text_test.cpp)
target_link_libraries(happlot_unit_test PRIVATE hapld_draw)

hapld_test(happlot_cli_test cli/happlot_cli_test.cpp)
target_link_libraries(happlot_cli_test PRIVATE hapld_draw run_program)
target_compile_definitions(happlot_cli_test PRIVATE HAPPLOT_BIN="$<TARGET_FILE:happlot>" HAPLD_VERSION="${PROJECT_VERSION}"
  HAPPLOT_SANITIZED=$<OR:$<BOOL:${HAPLD_SANITIZE}>,$<BOOL:${HAPLD_TSAN}>>)
add_dependencies(happlot_cli_test happlot)
