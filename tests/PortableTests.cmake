# Tests that build on every platform, Qt or not (the Windows cross build too).
#
# Stand-in client libraries, built for the platform at hand from pqstub.cpp,
# and the loader's tests over them: an old one (13.11), one older still (no
# PQlibVersion), one without any entry point of libpq, one with all of them,
# and one whose dependency is not where the loader looks.
set(_pqstub_source ${CMAKE_CURRENT_LIST_DIR}/pqstub.cpp)
# Away from the test programs: Windows looks for dependencies beside the program.
set(_pqstub_dir ${CMAKE_CURRENT_BINARY_DIR}/pqstubs)

function(smtp_pq_stub name definition dir)
  add_library(${name} SHARED ${_pqstub_source})
  if(definition)
    target_compile_definitions(${name} PRIVATE ${definition})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir} LIBRARY_OUTPUT_DIRECTORY ${dir}
                                           CXX_VISIBILITY_PRESET hidden)
endfunction()

smtp_pq_stub(pqstub "" ${_pqstub_dir})
smtp_pq_stub(pqstub_noversion PQSTUB_NO_VERSION ${_pqstub_dir})
smtp_pq_stub(pqstub_none PQSTUB_NONE ${_pqstub_dir})
smtp_pq_stub(pqstub_all PQSTUB_ALL ${_pqstub_dir})
smtp_pq_stub(pqstub_dep PQSTUB_DEP ${_pqstub_dir}/dep)
smtp_pq_stub(pqstub_needsdep PQSTUB_NEEDS_DEP ${_pqstub_dir})
target_link_libraries(pqstub_needsdep PRIVATE pqstub_dep)
set_target_properties(pqstub_needsdep PROPERTIES SKIP_BUILD_RPATH TRUE)

add_executable(loader_tests ${CMAKE_CURRENT_LIST_DIR}/loader_tests.cpp)
target_link_libraries(loader_tests PRIVATE smtpcore GTest::gtest_main)
add_dependencies(loader_tests pqstub pqstub_noversion pqstub_none pqstub_all pqstub_needsdep)
target_compile_definitions(loader_tests PRIVATE
  PQSTUB_OLD="$<TARGET_FILE:pqstub>" PQSTUB_OLDER="$<TARGET_FILE:pqstub_noversion>"
  PQSTUB_NONE="$<TARGET_FILE:pqstub_none>" PQSTUB_ALL="$<TARGET_FILE:pqstub_all>"
  PQSTUB_NEEDSDEP="$<TARGET_FILE:pqstub_needsdep>" PQSTUB_DEP_NAME="$<TARGET_FILE_NAME:pqstub_dep>"
  SMTPTEST_SCRATCH_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_test(NAME loader_tests COMMAND loader_tests)

# The wait on the link's socket, on a loopback TCP pair of the platform's sockets.
if(WIN32)
  add_executable(socket_wait_tests ${CMAKE_CURRENT_LIST_DIR}/socket_wait_tests.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/loopback_pair_win32.cpp)
  target_link_libraries(socket_wait_tests PRIVATE ws2_32)
else()
  add_executable(socket_wait_tests ${CMAKE_CURRENT_LIST_DIR}/socket_wait_tests.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/loopback_pair_posix.cpp)
endif()
target_link_libraries(socket_wait_tests PRIVATE smtpcore GTest::gtest_main)
add_test(NAME socket_wait_tests COMMAND socket_wait_tests)
