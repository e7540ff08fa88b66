# The parts without Qt and their tests, alone. scripts/windows_check.sh builds
# them with mingw-w64 (cmake/mingw-w64-x86_64.cmake) and runs the tests under
# wine: the data-access layer with the Win32 loader in place of QLibrary, the
# statement texts, the working-table map and the editing logic. No server:
# the tests that need one, the window and the file writer need Qt or POSIX.
if(NOT WIN32)
  message(FATAL_ERROR "SMTP_CORE_ONLY is for Windows toolchains; elsewhere the library is opened through QLibrary")
endif()

set(SMTP_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian: googletest)")
set(SMTP_PQ_INCLUDE_DIR /usr/include/postgresql CACHE PATH "Folder of libpq-fe.h (the host's will do: types only)")

# libpq's header and the two it includes, on their own so that no other host
# header is seen; 64-bit integers are long long on Windows.
set(_pq_include ${PROJECT_BINARY_DIR}/pq-include)
file(COPY ${SMTP_PQ_INCLUDE_DIR}/libpq-fe.h ${SMTP_PQ_INCLUDE_DIR}/postgres_ext.h DESTINATION ${_pq_include})
file(WRITE ${_pq_include}/pg_config_ext.h "#define PG_INT64_TYPE long long int\n")

add_library(smtpcore STATIC ${SMTPCORE_PORTABLE_SOURCES} db/shared_library_win32.cpp)
target_include_directories(smtpcore PUBLIC ${PROJECT_SOURCE_DIR} ${_pq_include})
target_link_libraries(smtpcore PUBLIC ws2_32 advapi32)
target_compile_options(smtpcore PRIVATE ${SMTP_WARNINGS})

set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${SMTP_GTEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)

enable_testing()
set(_tests ${PROJECT_SOURCE_DIR}/tests)
add_library(testsupport STATIC ${_tests}/test_server.cpp)
target_link_libraries(testsupport PUBLIC smtpcore GTest::gtest)
target_compile_definitions(testsupport PUBLIC
  SMTPTEST_ENVFILE="" SMTPTEST_SAMPLE_DIR="${PROJECT_SOURCE_DIR}/sample" SMTPTEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

add_executable(core_tests ${_tests}/core_tests.cpp)
target_link_libraries(core_tests PRIVATE smtpcore GTest::gtest_main)
add_test(NAME core_tests COMMAND core_tests)

add_executable(preview_core_tests ${_tests}/preview_core_tests.cpp)
target_link_libraries(preview_core_tests PRIVATE testsupport GTest::gtest_main)
add_test(NAME preview_core_tests COMMAND preview_core_tests)

include(${_tests}/PortableTests.cmake)

# The program's resource compiles (the window itself needs a Qt for Windows).
include(${PROJECT_SOURCE_DIR}/cmake/WindowsResource.cmake)
add_library(program_resource OBJECT ${SMTPSETTINGS_RC})
