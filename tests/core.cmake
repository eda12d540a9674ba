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

# HAPLD_KERNELS=portable in the environment keeps a run on the portable kernels: the probe
# reports the kernels chosen at start-up as both programs choose them, without the variable
# and with it (bench/kernels_probe.cpp, which bench/run also asks).
add_test(NAME kernels_chosen_by_the_cpu COMMAND kernels_probe avx2)
set_tests_properties(kernels_chosen_by_the_cpu PROPERTIES ENVIRONMENT_MODIFICATION "HAPLD_KERNELS=unset:"
  SKIP_RETURN_CODE 77)
add_test(NAME kernels_portable_when_asked COMMAND kernels_probe portable)
set_tests_properties(kernels_portable_when_asked PROPERTIES ENVIRONMENT HAPLD_KERNELS=portable)

hapld_test(work_pool_test unit/work_pool_test.cpp LABELS threads)
target_link_libraries(work_pool_test PRIVATE hapld)

hapld_test(pipeline_test unit/pipeline_test.cpp LABELS threads)
target_link_libraries(pipeline_test PRIVATE hapld)
