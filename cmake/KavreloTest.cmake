# kavrelo_add_test(tst_name SOURCES a.cpp [b.cpp] LIBS lib... [TIMEOUT s]
#                  [PARTS label=function,function... ...])
# PARTS: each part runs those test functions as a CTest test of its own, tst_name_label, so that a
# long program keeps within the timeout on a busy machine; tst_name runs the functions no part
# names, so a function added later runs without being listed.
set(KAVRELO_TEST_REST_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KavreloTestRest.cmake)

function(kavrelo_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;PARTS" ${ARGN})
    add_executable(${name} ${T_SOURCES} $<TARGET_OBJECTS:kavrelo_resources>)
    target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set(tests ${name})
    set(named)
    foreach(part ${T_PARTS})
        if(NOT part MATCHES "^([A-Za-z0-9]+)=([A-Za-z0-9_,]+)$")
            message(FATAL_ERROR "${name}: a part is label=function,function...: ${part}")
        endif()
        string(REPLACE "," ";" functions "${CMAKE_MATCH_2}")
        add_test(NAME ${name}_${CMAKE_MATCH_1} COMMAND ${name} ${functions})
        list(APPEND tests ${name}_${CMAKE_MATCH_1})
        list(APPEND named ${functions})
    endforeach()
    if(named)
        string(REPLACE ";" "," named "${named}")
        add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}>
            -DSKIP=${named} -P ${KAVRELO_TEST_REST_SCRIPT})
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    set_tests_properties(${tests} PROPERTIES TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KAVRELO_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()
