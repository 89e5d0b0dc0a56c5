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

# ruvo_add_fuzzer(NAME <name> SOURCES <files...> [LIBS <targets...>] [INSTRUMENT <files...>])
# One fuzz case. SOURCES define LLVMFuzzerTestOneInput; its seed corpus is the
# folder corpus/<name>/ beside the calling CMakeLists.txt. Two programs:
# - fuzz_<name> runs anywhere: the corpus, then random mutations of it
#   (fuzz_<name> --seconds N CORPUS); a 3 s run is a unit test;
# - libfuzz_<name>, built when the compiler is Clang with libFuzzer:
#   coverage-guided, with AddressSanitizer and UndefinedBehaviorSanitizer.
#   INSTRUMENT names the sources under test (whole files of the static LIBS),
#   compiled into it so that their code carries the coverage it steers by.
# Every fuzz case is listed in <build>/fuzzers.txt, one line each: the name
# and its corpus folder.
function(ruvo_add_fuzzer)
    cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS;INSTRUMENT" ${ARGN})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${F_NAME})
    add_executable(fuzz_${F_NAME} ${CMAKE_SOURCE_DIR}/tests/common/fuzz/FuzzDriver.cpp ${F_SOURCES})
    target_link_libraries(fuzz_${F_NAME} PRIVATE ${F_LIBS})
    set_target_properties(fuzz_${F_NAME} PROPERTIES AUTOMOC OFF)
    add_test(NAME fuzz_${F_NAME}_short COMMAND fuzz_${F_NAME} --seconds 3 ${corpus})
    set_tests_properties(fuzz_${F_NAME}_short PROPERTIES LABELS unit TIMEOUT 60)
    if(RUVO_HAVE_LIBFUZZER)
        add_executable(libfuzz_${F_NAME} ${F_SOURCES} ${F_INSTRUMENT})
        target_compile_options(libfuzz_${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
        target_link_options(libfuzz_${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_libraries(libfuzz_${F_NAME} PRIVATE ${F_LIBS})
        set_target_properties(libfuzz_${F_NAME} PROPERTIES AUTOMOC OFF)
    endif()
    set_property(GLOBAL APPEND PROPERTY RUVO_FUZZERS "${F_NAME} ${corpus}")
endfunction()

function(ruvo_write_fuzzer_list)
    get_property(fuzzers GLOBAL PROPERTY RUVO_FUZZERS)
    list(JOIN fuzzers "\n" text)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "${text}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ruvo_write_fuzzer_list)

# Whether Clang's libFuzzer is at hand (the Debian packages clang and
# libclang-rt-dev).
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
    set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
    check_cxx_source_compiles([=[
        #include <cstddef>
        #include <cstdint>
        extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
    ]=] RUVO_HAVE_LIBFUZZER)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
endif()
