# hapld prune and clump against the rule done over hapld pairs' table, plink 1.9's
# --indep-pairwise and --clump, threads and the plain build, and bad summary statistics
# (tests/cli/ld_walk_check.py; bgzip, tabix and plink1.9 from scripts/setup.sh).
foreach(check rule plink threads errors)
  add_test(NAME hapld_ld_walk_${check}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/cli/ld_walk_check.py
      $<TARGET_FILE:hapld_tool> $<TARGET_FILE:hapld_tool_plain> ${PROJECT_SOURCE_DIR}/examples
      ${CMAKE_CURRENT_BINARY_DIR}/ld_walk_${check} ${check})
  set_tests_properties(hapld_ld_walk_${check} PROPERTIES LABELS threads)
endforeach()

# The commands' pages (as built, with the version: packaging.cmake) read without warnings and
# carry the version.
foreach(page hapld-prune hapld-clump)
  add_test(NAME ${page}_page COMMAND sh -c
    "man --warnings -l '${PROJECT_BINARY_DIR}/man/${page}.1' 2>&1 >/dev/null | grep . && exit 1;
     man -l '${PROJECT_BINARY_DIR}/man/${page}.1' 2>/dev/null | grep -q '${PROJECT_VERSION}'")
endforeach()
