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
