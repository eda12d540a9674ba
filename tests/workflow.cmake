# The genome-wide workflow (workflow/Snakefile) on local cores and on a one-node SLURM cluster,
# against whole-chromosome hapwin runs, and its refusals of missing files and bad settings.
# Once, in the optimised build: they test the workflow, and the sanitized hapwin is held to the
# same pieces by hapwin_anchors_test.
add_executable(make_workflow_data workflow/make_workflow_data.cpp)
target_link_libraries(make_workflow_data PRIVATE hapwin_test_data)

if(NOT HAPLD_SANITIZE)
  foreach(mode local slurm errors)
    add_test(NAME workflow_${mode}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/workflow/workflow_test.sh ${mode}
        $<TARGET_FILE:hapwin> $<TARGET_FILE:hapld_tool> $<TARGET_FILE:make_workflow_data>)
    set_tests_properties(workflow_${mode} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS workflow)
  endforeach()
  # Both keep the machine's cores busy with their own jobs.
  set_tests_properties(workflow_local workflow_slurm PROPERTIES RESOURCE_LOCK workflow)
endif()
