# corebat's batch file run through qhalf and qhull (Debian's qhull-bin) on
# the shipped example cell, then corelist; skipped where qhalf is missing.
if(CORE_BUILD_TESTS)
  core_tests(workflow_tests testing/workflow_test.cpp)
  if(NOT WIN32)
    add_dependencies(workflow_tests corelock)
    target_compile_definitions(workflow_tests PRIVATE CORELOCK_PATH="$<TARGET_FILE:corelock>")
  endif()
  # A full scratch is made by the fault layer, where it is built.
  if(TARGET fault_preload)
    add_dependencies(workflow_tests fault_preload)
    target_compile_definitions(workflow_tests PRIVATE FAULT_PRELOAD_PATH="$<TARGET_FILE:fault_preload>")
  else()
    target_compile_definitions(workflow_tests PRIVATE FAULT_PRELOAD_PATH="")
  endif()
  target_compile_definitions(workflow_tests PRIVATE
    EXAMPLES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/examples"
    WORKFLOW_DIR="${CMAKE_CURRENT_SOURCE_DIR}/workflow")
  # check.sh on run directories made by hand: needs sh and awk, no qhull.
  core_tests(check_tests testing/check_test.cpp)
  target_compile_definitions(check_tests PRIVATE
    EXAMPLES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/examples"
    WORKFLOW_DIR="${CMAKE_CURRENT_SOURCE_DIR}/workflow")
  # gen.sh's shards and packed inputs: needs sh, awk, GNU tar and
  # qdelaunay (qhull-bin), skipped without qdelaunay.
  core_tests(gen_tests testing/gen_test.cpp)
  target_compile_definitions(gen_tests PRIVATE
    EXAMPLES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/examples"
    WORKFLOW_DIR="${CMAKE_CURRENT_SOURCE_DIR}/workflow")
  # submit.sh and progress.sh against the stand-ins of Slurm's commands in
  # testing/slurm: needs sh and awk, no Slurm.
  core_tests(submit_tests testing/submit_test.cpp)
  target_compile_definitions(submit_tests PRIVATE
    EXAMPLES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/examples"
    WORKFLOW_DIR="${CMAKE_CURRENT_SOURCE_DIR}/workflow"
    SLURM_STAND_INS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testing/slurm")
  # repair.sh under corelock, with corelist runs at the same time (POSIX
  # only, as corelock).
  if(NOT WIN32)
    core_tests(repair_tests testing/repair_test.cpp)
    add_dependencies(repair_tests corelock)
    target_compile_definitions(repair_tests PRIVATE
      EXAMPLES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/examples"
    WORKFLOW_DIR="${CMAKE_CURRENT_SOURCE_DIR}/workflow" CORELOCK_PATH="$<TARGET_FILE:corelock>")
  endif()
endif()

# The workflow's scripts, installed together and run from there: each one
# finds the others in its own directory, and submit.sh tells the Slurm tasks
# where that is. Every script of workflow/ goes, executable.
if(NOT WIN32)
  file(GLOB core_workflow_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/workflow/*.sh)
  list(APPEND core_workflow_scripts ${CMAKE_CURRENT_SOURCE_DIR}/workflow/cells.sbatch)
  install(PROGRAMS ${core_workflow_scripts}
    DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/corebat-corelist)
  # corelock beside them, for repair.sh (which finds it there), off PATH:
  # it is the workflow's tool, not a user's command.
  install(TARGETS corelock RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/corebat-corelist)
endif()
