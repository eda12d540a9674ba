hapld_test(pairstats_test unit/pairstats_test.cpp)
target_link_libraries(pairstats_test PRIVATE pairstats)

hapld_test(planes_test unit/planes_test.cpp)
target_link_libraries(planes_test PRIVATE pairstats)

hapld_test(format_test unit/format_test.cpp)
target_link_libraries(format_test PRIVATE pairstats)

# The output code of both twins (fixed formatter and printf).
foreach(twin hapld_common hapld_common_plain)
  add_executable(${twin}_output_test unit/output_test.cpp)
  target_link_libraries(${twin}_output_test PRIVATE ${twin} GTest::gtest_main)
  gtest_discover_tests(${twin}_output_test TEST_PREFIX "${twin}/" DISCOVERY_TIMEOUT 60)
endforeach()
