# hapld decay against independent sums over hapld pairs' table, --groups against --samples runs,
# thread counts and the plain twin, and its refusals (tests/decay/decay_check.py).
foreach(check sums groups errors plot)
  add_test(NAME hapld_decay_${check}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/decay/decay_check.py
      $<TARGET_FILE:hapld_tool> $<TARGET_FILE:hapld_tool_plain> $<TARGET_FILE:gen_genotypes> ${check})
  set_tests_properties(hapld_decay_${check} PROPERTIES LABELS threads)
endforeach()

# Its page (as built, with the version: packaging.cmake) reads without warnings and carries the
# version.
add_test(NAME hapld-decay_page COMMAND sh -c
  "man --warnings -l '${PROJECT_BINARY_DIR}/man/hapld-decay.1' 2>&1 >/dev/null | grep . && exit 1;
   man -l '${PROJECT_BINARY_DIR}/man/hapld-decay.1' 2>/dev/null | grep -q '${PROJECT_VERSION}'")

hapld_test(decay_sums_test unit/decay_sums_test.cpp)
target_link_libraries(decay_sums_test PRIVATE hapld)
