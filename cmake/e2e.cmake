# End-to-end tests: the relay and website simulators (node, tests/e2e/) and
# the tools they drive. Native build only.
if(KORVANE_WINDOWS)
  return()
endif()

find_program(KORVANE_NODE node REQUIRED)

# One relay call through the program's relay proxy and libcurl client.
add_executable(korvane-relay-call ${CMAKE_SOURCE_DIR}/tests/e2e/tools/relay_call.cpp)
target_link_libraries(korvane-relay-call PRIVATE korvane_http)
target_compile_options(korvane-relay-call PRIVATE ${KORVANE_WARNINGS})

add_test(NAME e2e_simulators
         COMMAND ${KORVANE_NODE} --test --test-reporter=spec ${CMAKE_SOURCE_DIR}/tests/e2e/simulators.test.mjs)
set_tests_properties(e2e_simulators PROPERTIES LABELS e2e TIMEOUT 120
                     ENVIRONMENT "KORVANE_RELAY_CALL=$<TARGET_FILE:korvane-relay-call>")

# The control page's envelope module against the website simulator.
add_test(NAME e2e_page_envelope
         COMMAND ${KORVANE_NODE} --test --test-reporter=spec ${CMAKE_SOURCE_DIR}/tests/e2e/page-envelope.test.mjs)
set_tests_properties(e2e_page_envelope PROPERTIES LABELS e2e TIMEOUT 120)
