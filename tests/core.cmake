hapld_test(pairstats_test unit/pairstats_test.cpp)
target_link_libraries(pairstats_test PRIVATE pairstats)

hapld_test(planes_test unit/planes_test.cpp)
target_link_libraries(planes_test PRIVATE pairstats)

hapld_test(format_test unit/format_test.cpp)
target_link_libraries(format_test PRIVATE pairstats)
