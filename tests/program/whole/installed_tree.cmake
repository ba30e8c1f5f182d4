# cmake -DBUILD=<build folder> -DPREFIX=<folder> -DPROGRAM=<program_whole_tests> -P installed_tree.cmake
#
# Installs the build under PREFIX, as a user's cmake --install does, and runs
# the whole program's Scripts menu test from PREFIX/bin: there the examples
# are found only in PREFIX/share/tethra/scripts. One example also lies beside
# the program and must stand in for its installed namesake, not sit beside it.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
# The program finds its folder from the file it was started as: a hard link
# is that file under the prefix, a copy where the prefix is on another disk.
file(CREATE_LINK ${PROGRAM} ${PREFIX}/bin/program_whole_tests COPY_ON_ERROR)
file(COPY ${PREFIX}/share/tethra/scripts/shoot_all.tcl DESTINATION ${PREFIX}/bin/scripts)
execute_process(COMMAND ${PREFIX}/bin/program_whole_tests
                        --gtest_filter=ProgramTest.TheScriptsMenuLoadsAnExampleThatTheRKeyRuns
                RESULT_VARIABLE result)
file(REMOVE_RECURSE ${PREFIX})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the Scripts menu test failed in the installed tree: ${result}")
endif()
