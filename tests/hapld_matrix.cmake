# hapld matrix and the genotype estimator, run as programs, against plink 1.9 (scripts/setup.sh
# installs it), NumPy (/usr/bin/python3), hapld pairs and counts of their own.
hapld_test(hapld_matrix_test cli/hapld_matrix_test.cpp LABELS threads)
target_link_libraries(hapld_matrix_test PRIVATE hapwin_test_data run_program PkgConfig::HTS)
target_compile_definitions(hapld_matrix_test PRIVATE
  HAPLD_BIN="$<TARGET_FILE:hapld_tool>" HAPLD_PLAIN_BIN="$<TARGET_FILE:hapld_tool_plain>"
  EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
add_dependencies(hapld_matrix_test hapld_tool hapld_tool_plain)

# The genotype estimator of the core, in both builds (the plain one counts slot by slot).
foreach(twin hapld hapld_plain)
  hapld_test(genotype_r_test_${twin} unit/genotype_r_test.cpp PREFIX "${twin}.")
  target_link_libraries(genotype_r_test_${twin} PRIVATE ${twin})
endforeach()

# The command's page (as built, with the version: packaging.cmake) reads without warnings and
# carries the version.
add_test(NAME hapld-matrix_page COMMAND sh -c
  "man --warnings -l '${PROJECT_BINARY_DIR}/man/hapld-matrix.1' 2>&1 >/dev/null | grep . && exit 1;
   man -l '${PROJECT_BINARY_DIR}/man/hapld-matrix.1' 2>/dev/null | grep -q '${PROJECT_VERSION}'")

# hapld matrix --phased against the independent haplotype count of tests/cli/fit_phased_check.py.
add_test(NAME hapld_matrix_phased
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/cli/fit_phased_check.py
    $<TARGET_FILE:hapld_tool> $<TARGET_FILE:hapld_tool_plain> ${PROJECT_SOURCE_DIR}/examples/demo.vcf.gz matrix)
set_tests_properties(hapld_matrix_phased PROPERTIES SKIP_RETURN_CODE 77 LABELS threads)
