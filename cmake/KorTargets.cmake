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

# Runs the test program <prefix>_<base> (made by kor_test_folder) under Wine's
# per-program Windows version: as itself under FIRST, and as a copy named
# <prefix>_<base>_<version>.exe under each version of COPIES (an executable
# without a manifest then sees 6.2 for win81 and win10). A setup entry per
# program writes HKCU\Software\Wine\AppDefaults\<exe>\Version first.
# PROPERTIES are further test properties for every run of the program.
function(kor_test_windows_versions prefix base)
    cmake_parse_arguments(ARG "" "FIRST" "COPIES;PROPERTIES" ${ARGN})
    set(target ${prefix}_${base})
    set(fixture kor_windows_versions_${target})
    set(appdefaults "HKCU\\Software\\Wine\\AppDefaults")
    set(runs ${prefix}.${base})
    set(setups)
    foreach(version ${ARG_FIRST} ${ARG_COPIES})
        if(version STREQUAL ARG_FIRST)
            set(exe ${target}.exe)
        else()
            set(exe ${target}_${version}.exe)
            add_custom_command(TARGET ${target} POST_BUILD
                COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> $<TARGET_FILE_DIR:${target}>/${exe})
            add_test(NAME ${prefix}.${base}_${version}
                     COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE_DIR:${target}>/${exe})
            list(APPEND runs ${prefix}.${base}_${version})
        endif()
        add_test(NAME ${prefix}.${base}.Set_${version}
            COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} reg add "${appdefaults}\\${exe}"
                    /v Version /t REG_SZ /d ${version} /f)
        list(APPEND setups ${prefix}.${base}.Set_${version})
    endforeach()
    set_tests_properties(${setups} PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT 120)
    set_tests_properties(${runs} PROPERTIES FIXTURES_REQUIRED ${fixture} TIMEOUT 120 ${ARG_PROPERTIES})
endfunction()
