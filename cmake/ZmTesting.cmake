# zm_add_qtest(<name> SOURCES ... [LIBS ...] [ENV VAR=value ...] [XVFB] [FULL_STACKS]
#              [TIMEOUT s] [LABELS ...])
#
# One Qt Test executable run by CTest headless. The test's main (tests/support/
# zmtestmain.h) gives every run its own HOME and XDG folders and switches
# QStandardPaths to test mode.
#
# AddressSanitizer's leak and ODR checks are on for every test. Leaks of
# libraries that are not ours are suppressed by name, each with its reason, in
# tests/support/lsan.supp.
#
# FULL_STACKS: the test runs Qt WebEngine, GStreamer, PulseAudio or Mesa, which
# are built without frame pointers: the fast unwinder stops inside them, so a
# leak there would show no caller and no suppression could name it. Such tests
# record whole stacks (fast_unwind_on_malloc=0); that slows every allocation,
# so only they do.
#
# intercept_tls_get_addr=0: the runtime of GCC 12 (up to GCC 13) takes a
# thread's dynamic TLS block whose address is 16 past a page boundary for one
# with a glibc 2.19 header and reads the two words before it as its bounds;
# since glibc 2.25 there is no such header, so now and then the leak check's
# tracer reads a wild range and dies ("Tracer caught signal 11") after the
# tests have passed. Without the interception dynamic TLS blocks are ordinary
# heap blocks of glibc.
set(ZM_LSAN_OPTIONS
  "suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0:intercept_tls_get_addr=0")
set(ZM_TEST_ENV
  "QT_QPA_PLATFORM=offscreen"
  "QT_QUICK_BACKEND=software"
  "QTWEBENGINE_DISABLE_SANDBOX=1"
  "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox"
  "ALSOFT_DRIVERS=null"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_odr_violation=2"
  "LSAN_OPTIONS=${ZM_LSAN_OPTIONS}"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "QT_LOGGING_RULES=qt.qpa.*=false"
  "ZM_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data"
  "ZM_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}/tests")

# Every test runs through tests/support/run-alone.sh: in a process group of
# its own, which is killed once the test has ended, so that no stray process
# keeps its output open.
set(ZM_TEST_LAUNCHER bash "${CMAKE_SOURCE_DIR}/tests/support/run-alone.sh")

# zm_test_env(<out-var> [XVFB] [FULL_STACKS] [ENV VAR=value ...])
# The environment of a test (as zm_add_qtest sets it), for tests added with
# add_test directly.
function(zm_test_env out)
  cmake_parse_arguments(E "XVFB;FULL_STACKS" "" "ENV" ${ARGN})
  set(_env ${ZM_TEST_ENV} ${E_ENV})
  if(E_XVFB)
    list(REMOVE_ITEM _env "QT_QPA_PLATFORM=offscreen")
    # No session bus under xvfb-run: Qt's D-Bus client would otherwise fork a
    # bus starter from the many-threaded test and leak when it fails. The xcb
    # platform loads Mesa's GL driver, whose one-time block only full stacks
    # match (see lsan.supp).
    list(APPEND _env "QT_QPA_PLATFORM=xcb" "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/zm-test-bus")
    set(E_FULL_STACKS ON)
  endif()
  if(E_FULL_STACKS)
    list(REMOVE_ITEM _env "LSAN_OPTIONS=${ZM_LSAN_OPTIONS}")
    list(APPEND _env "LSAN_OPTIONS=${ZM_LSAN_OPTIONS}:fast_unwind_on_malloc=0")
  endif()
  set(${out} "${_env}" PARENT_SCOPE)
endfunction()

function(zm_add_qtest name)
  cmake_parse_arguments(T "XVFB;FULL_STACKS" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS;FIXTURES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # The network module is linked in (http/zmnet.h), whatever reaches it.
  target_link_libraries(${name} PRIVATE zm_testsupport Qt5::Test ${T_LIBS} zm_http_linked)
  zm_link_resources(${name})
  if(T_XVFB)
    add_test(NAME ${name} COMMAND xvfb-run -a -s "-screen 0 1920x1080x24" ${ZM_TEST_LAUNCHER} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${ZM_TEST_LAUNCHER} $<TARGET_FILE:${name}>)
  endif()
  set(_flags)
  if(T_XVFB)
    list(APPEND _flags XVFB)
  endif()
  if(T_FULL_STACKS)
    list(APPEND _flags FULL_STACKS)
  endif()
  zm_test_env(_env ${_flags} ENV ${T_ENV})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
endfunction()
