# End-to-end tests: the relay and website simulators (node, tests/e2e/) and
# the tools they drive. Native build only.
if(KORVANE_WINDOWS)
  return()
endif()

find_program(KORVANE_NODE node REQUIRED)

# One relay call through the program's relay proxy and libcurl client.
add_executable(korvane-relay-call ${CMAKE_SOURCE_DIR}/tests/e2e/tools/relay_call.cpp)
target_link_libraries(korvane-relay-call PRIVATE korvane_linux)
target_compile_options(korvane-relay-call PRIVATE ${KORVANE_WARNINGS})

# The program as the end-to-end tests run it: the same sources and libraries
# as korvane-desktop, plus the test-only seams (tests/e2e/program/): the
# driver that runs a test's scripts in the control page and the relay
# simulator's origin and authority (KORVANE_E2E_RELAY_*). The product target
# never links them.
if(TARGET korvane-desktop)
  pkg_check_modules(KORVANE_E2E_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  get_target_property(korvane_program_sources korvane-desktop SOURCES)
  get_target_property(korvane_program_libraries korvane-desktop LINK_LIBRARIES)
  get_target_property(korvane_program_definitions korvane-desktop COMPILE_DEFINITIONS)
  add_executable(korvane-desktop-e2e ${korvane_program_sources} ${CMAKE_SOURCE_DIR}/tests/e2e/program/driver.cpp
                                     ${CMAKE_SOURCE_DIR}/tests/e2e/program/e2e_relay.cpp)
  target_link_libraries(korvane-desktop-e2e PRIVATE ${korvane_program_libraries} PkgConfig::KORVANE_E2E_GTK)
  if(NOT korvane_program_definitions)
    set(korvane_program_definitions "")
  endif()
  target_compile_definitions(korvane-desktop-e2e PRIVATE ${korvane_program_definitions} KORVANE_E2E=1)
  target_include_directories(korvane-desktop-e2e PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/program)
  target_compile_options(korvane-desktop-e2e PRIVATE ${KORVANE_WARNINGS})

  # Each starts its own X server, relay and website in a network namespace
  # of its own (the program allows one instance per user and namespace); the
  # crash test also attaches gdb to the program for its kill points.
  foreach(scenario program crash)
    add_test(NAME e2e_${scenario}
             COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/isolated.sh ${KORVANE_NODE} --test --test-reporter=spec
                     ${CMAKE_SOURCE_DIR}/tests/e2e/${scenario}.test.mjs)
    set_tests_properties(e2e_${scenario} PROPERTIES LABELS e2e TIMEOUT 600
                         ENVIRONMENT "KORVANE_E2E_PROGRAM=$<TARGET_FILE:korvane-desktop-e2e>")
  endforeach()
endif()

add_test(NAME e2e_simulators
         COMMAND ${KORVANE_NODE} --test --test-reporter=spec ${CMAKE_SOURCE_DIR}/tests/e2e/simulators.test.mjs)
set_tests_properties(e2e_simulators PROPERTIES LABELS e2e TIMEOUT 120
                     ENVIRONMENT "KORVANE_RELAY_CALL=$<TARGET_FILE:korvane-relay-call>")

# The control page's envelope module against the website simulator.
add_test(NAME e2e_page_envelope
         COMMAND ${KORVANE_NODE} --test --test-reporter=spec ${CMAKE_SOURCE_DIR}/tests/e2e/page-envelope.test.mjs)
set_tests_properties(e2e_page_envelope PROPERTIES LABELS e2e TIMEOUT 120)
