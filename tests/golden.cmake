# The shipped examples against their checked-in outputs, in both builds of each program: one
# test per case of golden/cases.txt and build, run by cli/golden_test.sh.
set(golden_dir ${CMAKE_CURRENT_SOURCE_DIR}/golden)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${golden_dir}/cases.txt)
file(STRINGS ${golden_dir}/cases.txt golden_cases REGEX "^[^#]")
foreach(line ${golden_cases})
  string(REPLACE "{examples}" "${PROJECT_SOURCE_DIR}/examples" line "${line}")
  separate_arguments(fields UNIX_COMMAND "${line}")
  list(POP_FRONT fields name program expected input)
  foreach(twin ${program} ${program}_plain)
    add_test(NAME golden/${twin}/${name}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli/golden_test.sh ${golden_dir}/${expected} ${input}
        $<TARGET_FILE:${twin}> ${fields})
  endforeach()
endforeach()
