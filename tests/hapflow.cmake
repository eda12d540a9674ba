find_package(ZLIB REQUIRED)
hapld_test(hapflow_unit_test unit/hapflow_reader_test.cpp unit/hapflow_queue_test.cpp unit/hapflow_packing_test.cpp)
target_link_libraries(hapflow_unit_test PRIVATE hapflow_core ZLIB::ZLIB)
target_include_directories(hapflow_unit_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cli)

hapld_test(hapflow_cli_test cli/hapflow_cli_test.cpp)
target_link_libraries(hapflow_cli_test PRIVATE run_program pairstats PkgConfig::HTS ZLIB::ZLIB)
target_compile_definitions(hapflow_cli_test PRIVATE
  HAPFLOW_BIN="$<TARGET_FILE:hapflow>"
  HAPFLOW_PLAIN_BIN="$<TARGET_FILE:hapflow_plain>"
  HAPFLOW_SANITIZED=$<OR:$<BOOL:${HAPLD_SANITIZE}>,$<BOOL:${HAPLD_TSAN}>>
  HAPLD_VERSION="${PROJECT_VERSION}" EXPECTED_DIR="${CMAKE_CURRENT_SOURCE_DIR}/cli/expected")
add_dependencies(hapflow_cli_test hapflow hapflow_plain)

# The fast build against the plain one on generated streams.
hapld_test(hapflow_twins_test cli/hapflow_twins_test.cpp LABELS threads)
target_link_libraries(hapflow_twins_test PRIVATE run_program PkgConfig::HTS ZLIB::ZLIB)
target_include_directories(hapflow_twins_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(hapflow_twins_test PRIVATE
  HAPFLOW_BIN="$<TARGET_FILE:hapflow>"
  HAPFLOW_PLAIN_BIN="$<TARGET_FILE:hapflow_plain>")
add_dependencies(hapflow_twins_test hapflow hapflow_plain)
