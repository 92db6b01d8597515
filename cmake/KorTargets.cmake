# One static library per subsystem folder, made of every source in it.
function(kor_subsystem_library name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
        target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    endif()
endfunction()

# One test program per *Test.cpp in the calling folder, each one CTest entry
# with a time-out, run under wine by the cross-compiling emulator. DEPENDS
# names targets every program of the folder depends on (the copies of the
# stand-in libraries beside them, say).
function(kor_test_folder prefix)
    cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;DEPENDS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
    foreach(src ${tests})
        get_filename_component(base ${src} NAME_WE)
        set(target ${prefix}_${base})
        add_executable(${target} ${src})
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} kor_testsupport gmock gtest_main)
        if(ARG_DEPENDS)
            add_dependencies(${target} ${ARG_DEPENDS})
        endif()
        add_test(NAME ${prefix}.${base} COMMAND ${target})
        set_tests_properties(${prefix}.${base} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    endforeach()
endfunction()

# A target that copies the stand-in technology library into this folder's
# build folder (where the loader looks when no module path is recorded), and
# its variants into subfolders.
function(kor_qvtech_files name)
    get_property(qvtech_notlib GLOBAL PROPERTY QVTECH_NOTLIB_FILE)
    set(out ${CMAKE_CURRENT_BINARY_DIR})
    add_custom_target(${name}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:qvtech32> ${out}/qvtech32.dll
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out}/qvtech_nodestroy
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:qvtech32_nodestroy>
                ${out}/qvtech_nodestroy/qvtech32.dll
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out}/qvtech_notlib
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${qvtech_notlib} ${out}/qvtech_notlib/qvtech32.dll
        DEPENDS qvtech32 qvtech32_nodestroy
        VERBATIM)
endfunction()
