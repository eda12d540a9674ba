# The benchmark's workload generator (bench/run itself is timed and never runs under ctest).
# `threads`: the generator compresses on htslib's threads.
hapld_test(bench_gen_test unit/bench_gen_test.cpp LABELS threads)
target_link_libraries(bench_gen_test PRIVATE run_program PkgConfig::HTS)
target_include_directories(bench_gen_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(bench_gen_test PRIVATE GEN_GENOTYPES_BIN="$<TARGET_FILE:gen_genotypes>")
add_dependencies(bench_gen_test gen_genotypes)
