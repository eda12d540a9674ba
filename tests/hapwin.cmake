# hapwin: unit tests of the queue, genotype decoding, pairing, include list, region bounds, the record
# step and the run (once per twin), and the command-line cases run against both binaries on VCF.gz
# and BCF fixtures.
add_library(hapwin_test_data STATIC cli/hapwin_fixture_writer.cpp cli/hapwin_dataset.cpp cli/damaged_files.cpp)
target_include_directories(hapwin_test_data PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/cli)
target_link_libraries(hapwin_test_data PUBLIC hapld PkgConfig::HTS GTest::gtest run_program)

# `threads`: the cases run with -t 8 (their names end _t8, before the build and the index) and
# the ones whose last -t is 256 or that run on 1 and 8; the others run on one thread.
hapld_test(hapwin_cli_test cli/hapwin_cli_test.cpp cli/hapwin_cli_fixtures.cpp THREADED "*_t8_*:*threads_last_counts*:*HapwinCliMemory.MillionSampleHeader*")
target_link_libraries(hapwin_cli_test PRIVATE hapwin_test_data run_program expected_output)
target_compile_definitions(hapwin_cli_test PRIVATE
  HAPWIN_BIN="$<TARGET_FILE:hapwin>" HAPWIN_PLAIN_BIN="$<TARGET_FILE:hapwin_plain>"
  HAPWIN_SANITIZED=$<OR:$<BOOL:${HAPLD_SANITIZE}>,$<BOOL:${HAPLD_TSAN}>>
  HAPLD_VERSION="${PROJECT_VERSION}" EXPECTED_DIR="${CMAKE_CURRENT_SOURCE_DIR}/cli/expected")
add_dependencies(hapwin_cli_test hapwin hapwin_plain)

# The same unit tests for each twin (their output code differs); the prefix keeps the two
# sets of test names apart in ctest.
foreach(twin hapwin hapwin_plain)
  string(REPLACE "hapwin" "hapld" library ${twin})
  # `threads`: the pairing and run cases run on pools of workers too.
  hapld_test(${twin}_unit_test unit/hapwin_queue_test.cpp unit/hapwin_pairing_test.cpp unit/hapwin_include_test.cpp
             unit/hapwin_region_bounds_test.cpp unit/hapwin_record_step_test.cpp unit/hapwin_run_test.cpp
             PREFIX "${twin}/" LABELS threads)
  target_include_directories(${twin}_unit_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/unit)
  target_compile_definitions(${twin}_unit_test PRIVATE GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/golden"
                             EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
  target_link_libraries(${twin}_unit_test PRIVATE ${library} run_program)
endforeach()

hapld_test(hapwin_hapflow_test cli/hapwin_hapflow_test.cpp)
target_link_libraries(hapwin_hapflow_test PRIVATE hapwin_test_data run_program)
target_compile_definitions(hapwin_hapflow_test PRIVATE
  HAPWIN_BIN="$<TARGET_FILE:hapwin>" HAPWIN_PLAIN_BIN="$<TARGET_FILE:hapwin_plain>" HAPFLOW_BIN="$<TARGET_FILE:hapflow>")
add_dependencies(hapwin_hapflow_test hapwin hapwin_plain hapflow)

# Regenerates examples/demo.vcf.gz: hapwin_make_example examples/demo
add_executable(hapwin_make_example cli/hapwin_make_example.cpp)
target_link_libraries(hapwin_make_example PRIVATE hapwin_test_data)

hapld_test(hapwin_twins_test cli/hapwin_twins_test.cpp LABELS threads)
target_link_libraries(hapwin_twins_test PRIVATE hapwin_test_data run_program)
target_compile_definitions(hapwin_twins_test PRIVATE
  HAPWIN_BIN="$<TARGET_FILE:hapwin>" HAPWIN_PLAIN_BIN="$<TARGET_FILE:hapwin_plain>")
add_dependencies(hapwin_twins_test hapwin hapwin_plain)

hapld_test(hapwin_anchors_test cli/hapwin_anchors_test.cpp)
target_link_libraries(hapwin_anchors_test PRIVATE hapwin_test_data run_program)
target_compile_definitions(hapwin_anchors_test PRIVATE
  HAPWIN_BIN="$<TARGET_FILE:hapwin>" HAPWIN_PLAIN_BIN="$<TARGET_FILE:hapwin_plain>"
  HAPWIN_SANITIZED=$<OR:$<BOOL:${HAPLD_SANITIZE}>,$<BOOL:${HAPLD_TSAN}>>)
add_dependencies(hapwin_anchors_test hapwin hapwin_plain)

# Preloaded by threaded_failures_test: pthread_create fails past a number of threads.
add_library(thread_limit_shim SHARED cli/thread_limit_shim.cpp)
target_link_libraries(thread_limit_shim PRIVATE ${CMAKE_DL_LIBS})

# Damaged BGZF containers read on every thread count, and threads that cannot all start;
# each run under a watchdog.
hapld_test(threaded_failures_test cli/threaded_failures_test.cpp LABELS threads)
target_link_libraries(threaded_failures_test PRIVATE hapwin_test_data run_program)
target_compile_definitions(threaded_failures_test PRIVATE
  HAPWIN_BIN="$<TARGET_FILE:hapwin>" HAPWIN_PLAIN_BIN="$<TARGET_FILE:hapwin_plain>" HAPFLOW_BIN="$<TARGET_FILE:hapflow>"
  THREAD_LIMIT_SHIM="$<TARGET_FILE:thread_limit_shim>")
add_dependencies(threaded_failures_test hapwin hapwin_plain hapflow thread_limit_shim)

# Peak memory of runs on 1, 2 and 8 threads with long ids (skipped under the sanitizers).
hapld_test(hapwin_memory_test cli/hapwin_memory_test.cpp LABELS threads)
target_link_libraries(hapwin_memory_test PRIVATE hapwin_test_data run_program)
target_compile_definitions(hapwin_memory_test PRIVATE HAPWIN_BIN="$<TARGET_FILE:hapwin>"
  HAPWIN_PLAIN_BIN="$<TARGET_FILE:hapwin_plain>" HAPWIN_SANITIZED=$<OR:$<BOOL:${HAPLD_SANITIZE}>,$<BOOL:${HAPLD_TSAN}>>)
add_dependencies(hapwin_memory_test hapwin hapwin_plain)

# The fast build's GT reading from VCF text, held to htslib's parse (the plain build parses
# every line with htslib).
hapld_test(hapwin_gt_text_test unit/hapwin_gt_text_test.cpp)
target_include_directories(hapwin_gt_text_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/unit)
target_link_libraries(hapwin_gt_text_test PRIVATE hapld)
