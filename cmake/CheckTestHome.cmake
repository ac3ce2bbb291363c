# cmake -DPROGRAM=<test program> -DFILTER=<gtest filter> -DWORK=<folder> -P CheckTestHome.cmake
# Runs a test program as if started by hand: HOME is an empty folder and neither OMBRIX_HOME nor
# any XDG folder is set. Fails when the program leaves anything in that HOME.
set(home ${WORK}/home)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${home})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env
    --unset=OMBRIX_HOME --unset=XDG_CONFIG_HOME --unset=XDG_DATA_HOME --unset=XDG_CACHE_HOME
    --unset=XDG_STATE_HOME --unset=XDG_RUNTIME_DIR --unset=OB_TEST_HOME_CONFINED
    HOME=${home} ${PROGRAM} --gtest_filter=${FILTER}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${status}):\n${output}")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES true ${home}/* ${home}/.*)
if(left)
  list(JOIN left "\n  " shown)
  message(FATAL_ERROR "${PROGRAM} wrote under HOME:\n  ${shown}")
endif()
file(REMOVE_RECURSE ${WORK})
