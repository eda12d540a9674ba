# The exact fit and phased counting: the core's cases, and hapld pairs against plink 1.9, the
# EM and independent counts of the shipped example (tests/cli/fit_phased_check.py).
hapld_test(exact_fit_test unit/exact_fit_test.cpp)
target_link_libraries(exact_fit_test PRIVATE hapld)

foreach(check plink em phased)
  add_test(NAME hapld_fit_${check}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/cli/fit_phased_check.py
      $<TARGET_FILE:hapld_tool> $<TARGET_FILE:hapld_tool_plain> ${PROJECT_SOURCE_DIR}/examples/demo.vcf.gz ${check})
  set_tests_properties(hapld_fit_${check} PROPERTIES SKIP_RETURN_CODE 77 LABELS threads)
endforeach()
add_test(NAME hapld_fit_stream
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/cli/fit_phased_check.py
    $<TARGET_FILE:hapld_tool> $<TARGET_FILE:hapld_tool_plain> ${PROJECT_SOURCE_DIR}/examples/stream.txt stream)
set_tests_properties(hapld_fit_stream PROPERTIES LABELS threads)
