# velkor_target_defaults(<target>): warnings, sanitizers and include root for our own targets.
add_library(velkor_options INTERFACE)
target_compile_options(velkor_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(VELKOR_WERROR)
  target_compile_options(velkor_options INTERFACE -Werror)
endif()
if(VELKOR_ASAN)
  target_compile_options(velkor_options INTERFACE -fsanitize=address -fno-omit-frame-pointer)
  target_link_options(velkor_options INTERFACE -fsanitize=address)
endif()
if(VELKOR_UBSAN)
  target_compile_options(velkor_options INTERFACE -fsanitize=undefined -fno-sanitize-recover=undefined)
  target_link_options(velkor_options INTERFACE -fsanitize=undefined)
endif()
target_include_directories(velkor_options INTERFACE ${CMAKE_SOURCE_DIR}/src)

function(velkor_target_defaults target)
  target_link_libraries(${target} PRIVATE velkor_options)
endfunction()

# velkor_add_test(<name> SOURCES ... LIBS ... [LABELS ...]): one gtest binary, cases discovered by ctest.
# RESOURCE_LOCK: resources the test's cases use exclusively (e.g. "x_display" for tests that
# draw on, grab input from or own the clipboard of the one test display), so `ctest -j` runs
# them one at a time.
function(velkor_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  velkor_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE VELKOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VELKOR_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(props LABELS "${T_LABELS}")
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
