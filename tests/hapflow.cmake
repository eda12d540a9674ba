find_package(ZLIB REQUIRED)
# `threads`: the block reader's cases read on a pool of workers.
hapld_test(hapflow_unit_test unit/hapflow_reader_test.cpp unit/hapflow_queue_test.cpp unit/hapflow_packing_test.cpp
           unit/hapflow_blocks_test.cpp THREADED "HapflowBlocks.*:*/BlockSeams.*")
target_link_libraries(hapflow_unit_test PRIVATE hapld ZLIB::ZLIB)
target_include_directories(hapflow_unit_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cli)

# `threads`: the cases given more than one thread, which say so in their names (threads_8,
# threads8, threads short, long options shortened: --thr 4); the others run on one.
hapld_test(hapflow_cli_test cli/hapflow_cli_test.cpp
           THREADED "*_threads_8_*:*threads8:*threads_short_fast*:*threads_short_plain*:*threads_short_joined_*:*long_options_shortened*")
target_link_libraries(hapflow_cli_test PRIVATE run_program expected_output PkgConfig::HTS ZLIB::ZLIB)
target_include_directories(hapflow_cli_test PRIVATE ${PROJECT_SOURCE_DIR})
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

# --threads N against the plain build: big irregular streams, and runs failing part-way.
add_library(failing_read MODULE cli/failing_read.cpp)
target_link_libraries(failing_read PRIVATE ${CMAKE_DL_LIBS})
hapld_test(hapflow_threads_test cli/hapflow_threads_test.cpp LABELS threads)
# hapwin_test_data (tests/hapwin.cmake): the damages of BGZF data that both programs are held to.
target_link_libraries(hapflow_threads_test PRIVATE run_program hapwin_test_data PkgConfig::HTS ZLIB::ZLIB)
target_include_directories(hapflow_threads_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(hapflow_threads_test PRIVATE
  HAPFLOW_BIN="$<TARGET_FILE:hapflow>"
  HAPFLOW_PLAIN_BIN="$<TARGET_FILE:hapflow_plain>"
  FAILING_READ_LIB="$<TARGET_FILE:failing_read>")
add_dependencies(hapflow_threads_test hapflow hapflow_plain failing_read)

# Every command line that hapflow took before its options went through getopt_long, held to
# what it did then (tests/cli/hapflow_forms/), in both builds.
foreach(twin hapflow hapflow_plain)
  add_test(NAME hapflow_forms/${twin}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli/hapflow_forms_test.sh $<TARGET_FILE:${twin}> ${PROJECT_SOURCE_DIR}/examples)
endforeach()
# The fast build's --threads forms start workers.
set_tests_properties(hapflow_forms/hapflow PROPERTIES LABELS threads ENVIRONMENT "${hapld_test_environment}")
