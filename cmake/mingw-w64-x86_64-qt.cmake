# Cross build of both programs for 64-bit Windows with Debian's mingw-w64
# against a prefix of Windows libraries (Qt, libpq, libcurl: see
# scripts/windows_prefix.sh), given as SMTP_WINDOWS_PREFIX. Unlike the core's
# toolchain, the runtimes are not linked in: Qt's DLLs use the shared
# libstdc++ and winpthread of the prefix, and one runtime per process is the
# only safe number. Qt's host tools are the build machine's (QT_HOST_PATH).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
if(NOT SMTP_WINDOWS_PREFIX AND DEFINED ENV{SMTP_WINDOWS_PREFIX})
  set(SMTP_WINDOWS_PREFIX $ENV{SMTP_WINDOWS_PREFIX})
endif()
if(NOT SMTP_WINDOWS_PREFIX)
  message(FATAL_ERROR "SMTP_WINDOWS_PREFIX: the unpacked Windows prefix (scripts/windows_prefix.sh)")
endif()
# try_compile projects see the same prefix through the environment.
set(ENV{SMTP_WINDOWS_PREFIX} ${SMTP_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH ${SMTP_WINDOWS_PREFIX} /usr/${_mingw})
set(CMAKE_PREFIX_PATH ${SMTP_WINDOWS_PREFIX})
set(CMAKE_EXE_LINKER_FLAGS_INIT "")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "")
if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
