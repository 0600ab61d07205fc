# Options of a test program: its own code is thin glue over the libraries it drives, so in the
# sanitizer builds it is unoptimised and checked for memory faults only (it builds in half the
# time), while the libraries keep their optimisation and every check.
function(qv_test_options target)
  if(QV_SANITIZE)
    target_compile_options(${target} PRIVATE -O0 -fno-sanitize=undefined)
  elseif(QV_TSAN)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# qv_add_library(<target> FOLDER <dir> [DEPS ...]): one static library from every .cpp of a folder
# (main.cpp files excluded: they belong to executables). A folder without sources yet makes an
# interface library, so dependants link already; the glob notices new files on the next build.
function(qv_add_library target)
  cmake_parse_arguments(ARG "" "FOLDER" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_FOLDER}/*.cpp ${ARG_FOLDER}/*.h ${ARG_FOLDER}/*.qrc)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  set(cpps ${srcs})
  list(FILTER cpps INCLUDE REGEX "\\.cpp$")
  if(cpps)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# qv_add_tests(FOLDER <dir> LABEL <label> DEPS ...): every *_test.cpp of a folder becomes one
# GoogleTest program and one ctest entry named <label>.<file>.
function(qv_add_tests)
  cmake_parse_arguments(ARG "" "FOLDER;LABEL" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${ARG_FOLDER}/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(name ${t} NAME_WE)
    set(exe ${ARG_LABEL}_${name})
    add_executable(${exe} ${t})
    target_link_libraries(${exe} PRIVATE ${ARG_DEPS} qv_testsupport GTest::gtest GTest::gmock)
    qv_test_options(${exe})
    add_test(NAME ${ARG_LABEL}.${name} COMMAND ${exe})
    set_tests_properties(${ARG_LABEL}.${name} PROPERTIES
      LABELS ${ARG_LABEL}
      TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QV_AUTOANSWER=1;QV_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin;QV_SOURCE_DIR=${CMAKE_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
  endforeach()
endfunction()

# Qt Test without the absolute source and build folders that Qt6::Test defines on every user (no
# test reads them): compile commands stay the same in any folder, so the compiler cache matches.
add_library(qv_qttest INTERFACE)
target_link_libraries(qv_qttest INTERFACE $<LINK_ONLY:Qt6::Test> Qt6::Core)
target_include_directories(qv_qttest SYSTEM INTERFACE $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(qv_qttest INTERFACE QT_TESTLIB_LIB)
