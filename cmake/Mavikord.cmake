# Shared compile flags and the helpers every module's CMakeLists.txt uses.

add_library(mavikord_flags INTERFACE)
target_compile_options(mavikord_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local -Wno-missing-field-initializers)
if(MAVIKORD_WERROR)
  target_compile_options(mavikord_flags INTERFACE -Werror)
endif()
# g++ 12 at -O3 reports a false -Wrestrict inside std::string's own operator+ (GCC bug 105329),
# which would stop every release build under -Werror.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(mavikord_flags INTERFACE -Wno-restrict)
endif()
if(MAVIKORD_SANITIZE)
  target_compile_options(mavikord_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(mavikord_flags INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(mavikord_flags INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
# Oniguruma (the tokenizer's regular expressions) also exports the POSIX regcomp and regexec
# under their plain names, with a regex_t of its own. The C library is named first on every
# link so those names bind to it: otherwise any caller of the POSIX functions (GoogleTest's
# death-test matching among them) would hand glibc-sized structures to Oniguruma.
target_link_options(mavikord_flags INTERFACE "LINKER:--push-state,--no-as-needed,-lc,--pop-state")

# mavikord_module(NAME SOURCES ... [LIBS ...]): a static library of one module.
function(mavikord_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_link_libraries(${name} PUBLIC mavikord_flags ${M_LIBS})
endfunction()

# mavikord_test(NAME SOURCES ... [LIBS ...] [LABELS unit|tools|system] [TIMEOUT s] [PREFIX p]
#               [SERIAL] [LOCK resource]):
# one GoogleTest executable registered with CTest test by test, each test's name led by p
# when given (so `ctest -R p` picks a module's tests whatever their suites are called).
# SERIAL runs its tests with nothing else beside them, for tests that time a busy program.
# LOCK names a resource its tests hold alone (tests of that name never run side by side), such
# as "mounted_cards": held by every test that mounts a volume laid out like a card and by every
# test that drives the Offload screen, which adds such volumes to its cards by itself.
function(mavikord_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT;PREFIX;LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  set(lock "")
  if(T_LOCK)
    set(lock RESOURCE_LOCK ${T_LOCK})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE mavikord_flags mavikord_test_support GTest::gtest_main GTest::gmock ${T_LIBS})
  gtest_discover_tests(${name}
    TEST_PREFIX "${T_PREFIX}"
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${serial} ${lock}
    DISCOVERY_TIMEOUT 60)
endfunction()

# mavikord_register_commands(TARGET FUNCTION): the module TARGET registers its commands with
# `void FUNCTION(mk::CommandTable&, mk::Services&)`; src/main calls every one of them, each as
# the owner named by the module's folder (src/<owner>/), which the command table checks.
function(mavikord_register_commands target fn)
  get_filename_component(owner ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set_property(GLOBAL APPEND PROPERTY MAVIKORD_COMMAND_MODULES "${target}|${fn}|${owner}")
endfunction()
