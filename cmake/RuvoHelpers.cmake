# Adds every immediate sub-folder of the current source folder that has a
# CMakeLists.txt, so a new library folder needs no edit of its parent.
function(ruvo_add_child_folders)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# ruvo_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>])
# One test executable, registered with CTest. Every test runs with the host
# folders redirected into a fresh temporary folder by the test fixture itself
# (see tests/common/TestHostEnvironment.h); RUVO_BIN_DIR and RUVO_LIB_DIR let
# tests find the programs and modules of this build.
function(ruvo_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test ruvo_test_common ${T_LIBS})
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    if(NOT T_LABELS)
        set(T_LABELS unit)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES
        LABELS "${T_LABELS}"
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "RUVO_BIN_DIR=${CMAKE_BINARY_DIR}/bin;RUVO_LIB_DIR=${CMAKE_BINARY_DIR}/lib;QT_QPA_PLATFORM=offscreen")
endfunction()

# ruvo_add_libfuzzer(NAME <name> SOURCES <files...> [INCLUDES <dirs...>] [LIBS <targets...>] [CORPUS <dir>])
# The coverage-guided fuzzer libfuzz_<name>, built only with Clang and its
# libFuzzer runtime. The code under test belongs in SOURCES (not in LIBS), so
# that it carries the coverage the fuzzer steers by. Every fuzzer is listed
# with its seed corpus in <build>/fuzzers.txt, which scripts/fuzz.sh runs.
function(ruvo_add_libfuzzer)
    cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;INCLUDES;LIBS" ${ARGN})
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        return()
    endif()
    if(NOT DEFINED CACHE{RUVO_HAVE_LIBFUZZER})
        include(CheckCXXSourceCompiles)
        set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
        set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
        check_cxx_source_compiles([=[
            #include <cstddef>
            #include <cstdint>
            extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
        ]=] RUVO_HAVE_LIBFUZZER)
    endif()
    if(NOT RUVO_HAVE_LIBFUZZER)
        return()
    endif()
    set(target libfuzz_${F_NAME})
    add_executable(${target} ${F_SOURCES})
    target_include_directories(${target} PRIVATE ${F_INCLUDES})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${target} PRIVATE Qt6::Core ${F_LIBS})
    if(NOT F_CORPUS)
        set(F_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
    endif()
    set_property(GLOBAL APPEND PROPERTY RUVO_LIBFUZZERS "${target} ${F_CORPUS}")
    get_property(all GLOBAL PROPERTY RUVO_LIBFUZZERS)
    list(JOIN all "\n" text)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "${text}\n")
endfunction()

# ruvo_add_fuzzer(NAME <name> SOURCES <files...> [LIBS <targets...>] [INSTRUMENT <files...>])
# A fuzz case in both forms, its seed corpus in corpus/<name>/ beside the
# calling CMakeLists.txt. SOURCES define LLVMFuzzerTestOneInput.
# - fuzz_<name>, built with any compiler: the corpus, then random mutations
#   of it (fuzz_<name> --seconds N CORPUS); a 3 s run is a unit test.
# - libfuzz_<name> through ruvo_add_libfuzzer (Clang only): SOURCES and the
#   sources under test (INSTRUMENT, whole files of the static LIBS) compiled
#   into it, so that their code carries the coverage it steers by.
function(ruvo_add_fuzzer)
    cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS;INSTRUMENT" ${ARGN})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${F_NAME})
    add_executable(fuzz_${F_NAME} ${CMAKE_SOURCE_DIR}/tests/common/fuzz/FuzzDriver.cpp ${F_SOURCES})
    target_link_libraries(fuzz_${F_NAME} PRIVATE ${F_LIBS})
    set_target_properties(fuzz_${F_NAME} PROPERTIES AUTOMOC OFF)
    add_test(NAME fuzz_${F_NAME}_short COMMAND fuzz_${F_NAME} --seconds 3 ${corpus})
    set_tests_properties(fuzz_${F_NAME}_short PROPERTIES LABELS unit TIMEOUT 60)
    ruvo_add_libfuzzer(NAME ${F_NAME} SOURCES ${F_SOURCES} ${F_INSTRUMENT} LIBS ${F_LIBS} CORPUS ${corpus})
    if(TARGET libfuzz_${F_NAME})
        set_target_properties(libfuzz_${F_NAME} PROPERTIES AUTOMOC OFF)
    endif()
endfunction()
