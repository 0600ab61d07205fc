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

# qv_batch_sources(<target> BASE <dir> <.cpp files...>): with QV_UNITY the sources compile in batches
# of eight, each batch one generated source that includes them. The standard library and Qt
# headers are most of what a source costs to compile; a batch reads them once (a cold build of the
# libraries takes less than half the processor time). A batch names its sources from BASE, a
# folder on the target's include path, so its text is the same in every clone and the compiler
# cache matches across folders. The sources stay listed in the target but compile only in batches.
function(qv_batch_sources target)
  cmake_parse_arguments(ARG "" "BASE" "" ${ARGN})
  set(cpps ${ARG_UNPARSED_ARGUMENTS})
  list(LENGTH cpps n)
  if(NOT QV_UNITY OR n LESS 2)
    return()
  endif()
  list(SORT cpps)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches)
  set(text "")
  set(count 0)
  set(index 0)
  set(batches "")
  foreach(f ${cpps})
    file(RELATIVE_PATH rel ${ARG_BASE} ${f})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL 8)
      file(CONFIGURE OUTPUT ${dir}/batch_${index}.cpp CONTENT "${text}" @ONLY)
      list(APPEND batches ${dir}/batch_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(text "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    file(CONFIGURE OUTPUT ${dir}/batch_${index}.cpp CONTENT "${text}" @ONLY)
    list(APPEND batches ${dir}/batch_${index}.cpp)
  endif()
  set_source_files_properties(${cpps} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  set_source_files_properties(${batches} TARGET_DIRECTORY ${target} PROPERTIES SKIP_AUTOGEN ON)
  target_sources(${target} PRIVATE ${batches})
  # A source included into a batch counts as a header to GCC, which then warns of every class with
  # a member of a file-local type; in a source compiled on its own, as each one is written, that
  # is safe.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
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
    qv_batch_sources(${target} BASE ${CMAKE_SOURCE_DIR}/src ${cpps})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# qv_add_tests(FOLDER <dir> LABEL <label> DEPS ...): every *_test.cpp of a folder becomes one
# GoogleTest program and one ctest entry named <label>.<file>. Its time limit catches a program that
# hangs: the longest take a few minutes in a sanitizer build beside a full load of other work.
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
      TIMEOUT 1200
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QV_AUTOANSWER=1;QV_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin;QV_SOURCE_DIR=${CMAKE_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
  endforeach()
endfunction()

# Qt Test without the absolute source and build folders that Qt6::Test defines on every user (no
# test reads them): compile commands stay the same in any folder, so the compiler cache matches.
add_library(qv_qttest INTERFACE)
target_link_libraries(qv_qttest INTERFACE $<LINK_ONLY:Qt6::Test> Qt6::Core)
target_include_directories(qv_qttest SYSTEM INTERFACE $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(qv_qttest INTERFACE QT_TESTLIB_LIB)
