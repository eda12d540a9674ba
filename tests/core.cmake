hapld_test(pairstats_test unit/pairstats_test.cpp)
target_link_libraries(pairstats_test PRIVATE hapld)

hapld_test(planes_test unit/planes_test.cpp)
target_link_libraries(planes_test PRIVATE hapld)

hapld_test(sweep_test unit/sweep_test.cpp)
target_link_libraries(sweep_test PRIVATE hapld)

hapld_test(format_test unit/format_test.cpp)
target_link_libraries(format_test PRIVATE hapld)

# The output code of both twins (fixed formatter and printf).
foreach(twin hapld_common hapld_common_plain)
  string(REPLACE "hapld_common" "hapld" library ${twin})
  hapld_test(${twin}_output_test unit/output_test.cpp PREFIX "${twin}/" LABELS threads)
  target_link_libraries(${twin}_output_test PRIVATE ${library})
endforeach()

# The kernel set chosen at start-up, as both programs choose it (bench/kernels_probe.cpp, which
# bench/run also asks): without HAPLD_KERNELS the best the CPU has, with it the set it names; a
# set the build or CPU lacks is reported as skipped.
add_test(NAME kernels_chosen_by_the_cpu COMMAND kernels_probe avx512)
set_tests_properties(kernels_chosen_by_the_cpu PROPERTIES ENVIRONMENT_MODIFICATION "HAPLD_KERNELS=unset:"
  SKIP_RETURN_CODE 77)
foreach(set portable avx2 avx512)
  add_test(NAME kernels_${set}_when_asked COMMAND kernels_probe ${set})
  set_tests_properties(kernels_${set}_when_asked PROPERTIES ENVIRONMENT HAPLD_KERNELS=${set} SKIP_RETURN_CODE 77)
endforeach()
add_test(NAME kernels_unknown_name_refused COMMAND kernels_probe portable)
set_tests_properties(kernels_unknown_name_refused PROPERTIES ENVIRONMENT HAPLD_KERNELS=avx3
  PASS_REGULAR_EXPRESSION "kernels_probe: HAPLD_KERNELS takes portable, avx2 or avx512, not 'avx3'")

hapld_test(work_pool_test unit/work_pool_test.cpp LABELS threads)
target_link_libraries(work_pool_test PRIVATE hapld)

hapld_test(pipeline_test unit/pipeline_test.cpp LABELS threads)
target_link_libraries(pipeline_test PRIVATE hapld)

# The vector kernel files must export nothing but their tables: any other global or weak
# symbol built there (an inline function of a shared header, a template instantiated there too)
# may be the copy the linker keeps for the whole program, and would then run on CPUs without
# the extension. AddressSanitizer's ODR markers and the exception personality's pointer are the
# compiler's own, the same in every file.
if(HAPLD_VECTORS AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  find_program(hapld_nm NAMES nm)
  add_test(NAME kernels_vector_files_export_only_their_tables
    COMMAND bash -c "out=$(${hapld_nm} -g --defined-only -C \"$1\" | awk '/^kernels_avx(2|512)\\.cpp\\.o:$/ { f = 1; next } /:$/ { f = 0 } f && NF == 3 && $3 !~ /^hapld::avx(2|512)_kernel_table$/ && $3 !~ /^(__odr_asan[.]|DW[.]ref[.]__gxx_personality_v0$)/') && test -z \"$out\" || { echo \"$out\"; exit 1; }"
      _ $<TARGET_FILE:hapld>)
endif()

# HAPLD_KERNELS in the programs: each set's output against the checked-in expectations.
hapld_test(kernel_sets_test cli/kernel_sets_test.cpp)
target_link_libraries(kernel_sets_test PRIVATE run_program hapld)
target_compile_definitions(kernel_sets_test PRIVATE
  HAPWIN_BIN="$<TARGET_FILE:hapwin>" HAPWIN_PLAIN_BIN="$<TARGET_FILE:hapwin_plain>"
  HAPFLOW_BIN="$<TARGET_FILE:hapflow>" HAPFLOW_PLAIN_BIN="$<TARGET_FILE:hapflow_plain>"
  HAPLD_BIN="$<TARGET_FILE:hapld_tool>" HAPLD_PLAIN_BIN="$<TARGET_FILE:hapld_tool_plain>"
  EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples" GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/golden")
add_dependencies(kernel_sets_test hapwin hapwin_plain hapflow hapflow_plain hapld_tool hapld_tool_plain)

# hapld's BGZF writer: the same bytes on pools of workers too, read back by htslib, sized against
# libdeflate's level 1.
hapld_test(bgzf_writer_test unit/bgzf_writer_test.cpp LABELS threads)
target_link_libraries(bgzf_writer_test PRIVATE hapld PkgConfig::HTS PkgConfig::DEFLATE)
