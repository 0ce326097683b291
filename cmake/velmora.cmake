# Build helpers shared by every package: compiler flags, sanitizers, and the
# one-library-one-test-binary-per-package rule.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# g++ 12 misreports vector insertion inlined at -O2 and above (-Warray-bounds, -Wstringop-overflow,
# -Wrestrict, -Wstringop-overread fire inside libstdc++ on correct code). The Debug build keeps them, and the sanitizers
# check the same code at run time.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-Wno-array-bounds>
                      $<$<NOT:$<CONFIG:Debug>>:-Wno-stringop-overflow>
                      $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>
                      $<$<NOT:$<CONFIG:Debug>>:-Wno-stringop-overread>)
endif()
if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELMORA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(VELMORA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# velmora_wanted_<pkg>: true when VELMORA_PACKAGES is empty or names the package.
foreach(pkg base proto e2e agentadmin service update store client media xfer call transcribe bot support native desktop shell)
  if(VELMORA_PACKAGES STREQUAL "" OR pkg IN_LIST VELMORA_PACKAGES)
    set(velmora_wanted_${pkg} TRUE)
  else()
    set(velmora_wanted_${pkg} FALSE)
  endif()
endforeach()

# velmora_package(<name> [DEPS <targets>...] [TEST_DEPS <targets>...] [TEST_LABELS <labels>...]
#                  [TEST_WRAPPER <script>])
# Every *.cpp in the folder except *_test.cpp goes into the static library velmora_<name>
# (alias velmora::<name>); every *_test.cpp into the test binary <name>_test. A TEST_WRAPPER runs
# the test binary (given as its arguments), e.g. inside private buses and a virtual display.
function(velmora_package name)
  cmake_parse_arguments(P "" "TEST_WRAPPER" "DEPS;TEST_DEPS;TEST_LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(REMOVE_ITEM srcs ${tests} "")
  if(srcs)
    add_library(velmora_${name} STATIC ${srcs})
    target_link_libraries(velmora_${name} PUBLIC ${P_DEPS})
    target_include_directories(velmora_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  else()
    add_library(velmora_${name} INTERFACE)
    target_link_libraries(velmora_${name} INTERFACE ${P_DEPS})
    target_include_directories(velmora_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
  endif()
  add_library(velmora::${name} ALIAS velmora_${name})
  if(VELMORA_TESTS AND tests AND NOT VELMORA_FUZZ)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE velmora_${name} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_test PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    set(labels unit ${P_TEST_LABELS})
    if(P_TEST_WRAPPER)
      add_test(NAME ${name}_test COMMAND ${P_TEST_WRAPPER} $<TARGET_FILE:${name}_test> --gtest_brief=1
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    else()
      add_test(NAME ${name}_test COMMAND ${name}_test --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    set_tests_properties(${name}_test PROPERTIES LABELS "${labels}" TIMEOUT 1500
      ENVIRONMENT "VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR};VELMORA_BUILD_DIR=${CMAKE_BINARY_DIR}")
  endif()
endfunction()

# velmora_fuzz(<name> SOURCES <files> DEPS <targets> CORPUS <dir>)
# With VELMORA_FUZZ the target is a libFuzzer binary; otherwise it is linked with a small main that
# replays the seed corpus, and the replay is a test.
function(velmora_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(VELMORA_FUZZ)
    add_executable(fuzz_${name} ${F_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE ${F_DEPS})
    target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  elseif(VELMORA_TESTS)
    add_executable(fuzz_${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(fuzz_${name} PRIVATE ${F_DEPS})
    target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
    add_test(NAME fuzz_${name}_replay COMMAND fuzz_${name} ${F_CORPUS})
    set_tests_properties(fuzz_${name}_replay PROPERTIES LABELS "fuzz" TIMEOUT 600)
  endif()
endfunction()
