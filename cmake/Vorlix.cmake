# vorlix_library(NAME DIRS d1 d2 ... [RECURSE] [DEPS targets...] [PRIVATE_DEPS targets...])
# Collects every source below the given src/ folders into one static library. DEPS are part of
# its interface; PRIVATE_DEPS only reach the final link, so their headers stay inside.
# Folders that hold no sources yet are simply skipped, so a library may start empty.
function(vorlix_library name)
  cmake_parse_arguments(A "RECURSE" "" "DIRS;DEPS;PRIVATE_DEPS;EXTRA" ${ARGN})
  set(srcs)
  foreach(d ${A_DIRS})
    if(A_RECURSE)
      file(GLOB_RECURSE found CONFIGURE_DEPENDS
        ${CMAKE_SOURCE_DIR}/src/${d}/*.cpp ${CMAKE_SOURCE_DIR}/src/${d}/*.c
        ${CMAKE_SOURCE_DIR}/src/${d}/*.h ${CMAKE_SOURCE_DIR}/src/${d}/*.ui)
    else()
      file(GLOB found CONFIGURE_DEPENDS
        ${CMAKE_SOURCE_DIR}/src/${d}/*.cpp ${CMAKE_SOURCE_DIR}/src/${d}/*.c
        ${CMAKE_SOURCE_DIR}/src/${d}/*.h ${CMAKE_SOURCE_DIR}/src/${d}/*.ui)
    endif()
    list(APPEND srcs ${found})
  endforeach()
  list(APPEND srcs ${A_EXTRA})
  set(has_code FALSE)
  foreach(s ${srcs})
    if(s MATCHES "\\.(cpp|c)$")
      set(has_code TRUE)
    endif()
  endforeach()
  if(NOT has_code)
    file(WRITE ${CMAKE_BINARY_DIR}/empty/${name}.cpp "// no sources yet\n")
    list(APPEND srcs ${CMAKE_BINARY_DIR}/empty/${name}.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  set_target_properties(${name} PROPERTIES AUTOUIC_SEARCH_PATHS "${CMAKE_SOURCE_DIR}/src")
endfunction()

# vorlix_gtest(NAME LABELS l1 [l2] SOURCES ... LIBS ...)
# One GoogleTest executable, its cases registered with ctest at test time under the labels.
function(vorlix_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  # Every source named must exist: a renamed or lost file must not drop out of the suite unseen.
  set(_present)
  foreach(_s ${A_SOURCES})
    if(IS_ABSOLUTE ${_s})
      set(_abs ${_s})
    else()
      set(_abs ${CMAKE_CURRENT_SOURCE_DIR}/${_s})
    endif()
    if(EXISTS ${_abs})
      list(APPEND _present ${_abs})
    else()
      message(FATAL_ERROR "${name}: the test source ${_s} does not exist")
    endif()
  endforeach()
  set(_sanitizer_env)
  if(VORLIX_SANITIZE STREQUAL "thread")
    # Child processes started as forks ThreadSanitizer can follow; the races of system libraries
    # suppressed (each line explained there).
    list(APPEND _present ${CMAKE_SOURCE_DIR}/tests/support/TsanClone.cpp)
    set(_sanitizer_env "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/tsan.supp:second_deadlock_stack=1")
  elseif(VORLIX_SANITIZE)
    set(_sanitizer_env "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp")
  endif()
  add_executable(${name} ${_present} ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${A_LIBS} vorlix_testsupport GTest::gtest GTest::gmock ${CMAKE_DL_LIBS})
  # The test main sets these as defaults when the environment lacks them (ctest's own
  # ENVIRONMENT property does not survive test discovery).
  target_compile_definitions(${name} PRIVATE
    VORLIX_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VORLIX_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
    VORLIX_TEST_RUNTIME_DIR="${VORLIX_TEST_RUNTIME_DIR}")
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(_env "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${VORLIX_TEST_RUNTIME_DIR};VORLIX_SOURCE_DIR=${CMAKE_SOURCE_DIR};VORLIX_BINARY_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
  if(_sanitizer_env)
    list(APPEND _env "${_sanitizer_env}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
      ENVIRONMENT "${_env}")
endfunction()

# Linux libraries behind the platform layers, each an imported target PkgConfig::<NAME>.
foreach(_m X11:x11 XEXT:xext XDAMAGE:xdamage XFIXES:xfixes XRANDR:xrandr XTST:xtst XCB:xcb XCBSHM:xcb-shm
           XCBDAMAGE:xcb-damage XCBXFIXES:xcb-xfixes XCBRANDR:xcb-randr XCBXTEST:xcb-xtest XCBXKB:xcb-xkb
           X11XCB:x11-xcb XKBCOMMON:xkbcommon XKBCOMMONX11:xkbcommon-x11 PULSE:libpulse FDKAAC:fdk-aac
           X264:x264 AVCODEC:libavcodec AVFORMAT:libavformat AVUTIL:libavutil SWSCALE:libswscale
           PLIST:libplist-2.0 HTTPLIB:cpp-httplib AVAHI:avahi-client)
  string(REPLACE ":" ";" _p ${_m})
  list(GET _p 0 _var)
  list(GET _p 1 _mod)
  pkg_check_modules(${_var} REQUIRED IMPORTED_TARGET ${_mod})
endforeach()

# libyuv: Debian ships no pkg-config file for it.
find_library(YUV_LIBRARY yuv REQUIRED)
find_path(YUV_INCLUDE libyuv.h REQUIRED)
add_library(vorlix_yuv INTERFACE)
target_link_libraries(vorlix_yuv INTERFACE ${YUV_LIBRARY})
target_include_directories(vorlix_yuv INTERFACE ${YUV_INCLUDE})

# llhttp: a packaged library where there is one, else Debian's shipped C sources.
find_library(LLHTTP_LIBRARY llhttp)
find_path(LLHTTP_INCLUDE llhttp.h PATHS /usr/include /usr/share/include/llhttp NO_DEFAULT_PATH)
if(LLHTTP_LIBRARY AND EXISTS /usr/include/llhttp.h)
  add_library(vorlix_llhttp INTERFACE)
  target_link_libraries(vorlix_llhttp INTERFACE ${LLHTTP_LIBRARY})
else()
  add_library(vorlix_llhttp STATIC /usr/share/llhttp/api.c /usr/share/llhttp/http.c /usr/share/llhttp/llhttp.c)
  target_include_directories(vorlix_llhttp PUBLIC ${LLHTTP_INCLUDE})
  set_target_properties(vorlix_llhttp PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(vorlix_llhttp PRIVATE -w)
endif()

set(VORLIX_TEST_RUNTIME_DIR ${CMAKE_BINARY_DIR}/test-runtime)
file(MAKE_DIRECTORY ${VORLIX_TEST_RUNTIME_DIR})
file(CHMOD ${VORLIX_TEST_RUNTIME_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
