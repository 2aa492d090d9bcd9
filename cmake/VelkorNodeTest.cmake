# velkor_isolated_test(<name> <script> LABELS <labels> TIMEOUT <s> [ARTIFACTS]
#                      [ENV <k=v>...] [ARGS <args>...])
# A test of the browser harness (tests/e2e/<script>, or an absolute path) run by Node inside the
# private loopback-only namespace of run-isolated.sh, using the X display one test at a time.
# ARTIFACTS adds --artifacts <build>/test-artifacts for its screenshots.
function(velkor_isolated_test name script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "ARTIFACTS" "TIMEOUT" "LABELS;ENV;ARGS")
  set(args ${arg_ARGS})
  if(arg_ARTIFACTS)
    list(APPEND args --artifacts ${CMAKE_BINARY_DIR}/test-artifacts)
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/run-isolated.sh node ${script} ${args})
  set(env VELKOR_E2E_NODE_DIR=${CMAKE_BINARY_DIR}/e2e-node ${arg_ENV})
  set_tests_properties(${name} PROPERTIES
    LABELS "${arg_LABELS}" TIMEOUT ${arg_TIMEOUT} RESOURCE_LOCK x_display ENVIRONMENT "${env}")
endfunction()

# velkor_isolated_bench(<target> <script> [DEPENDS <targets>...] [ARGS <args>...])
# A benchmark of the browser harness as a build target (prints figures, asserts nothing):
#   scripts/with-test-env cmake --build build --target <target>
function(velkor_isolated_bench target script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "DEPENDS;ARGS")
  add_custom_target(${target}
    COMMAND ${CMAKE_COMMAND} -E env VELKOR_E2E_NODE_DIR=${CMAKE_BINARY_DIR}/e2e-node
            ${CMAKE_SOURCE_DIR}/tests/e2e/run-isolated.sh node ${script} ${arg_ARGS}
    DEPENDS ${arg_DEPENDS}
    USES_TERMINAL)
endfunction()

# The programs most scenarios and benchmarks drive: the program, the broker and the X client of
# tests/e2e (use it only where those targets exist).
set(velkor_e2e_programs --velkor $<TARGET_FILE:velkor> --broker $<TARGET_FILE:velkor-broker>
                        --desk $<TARGET_FILE:e2e_x_desk>)
