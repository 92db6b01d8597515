# Resources of an in-process COM server: windres resources (registry scripts,
# strings) and a type library compiled from a self-contained IDL with widl.

# widl and Wine's stdole2.tlb (which an IDL's importlib("stdole2.tlb")
# needs) are checked once, at configure time.
find_program(KOR_WIDL NAMES i686-w64-mingw32-widl widl)
if(NOT KOR_WIDL)
    message(FATAL_ERROR "widl not found (package mingw-w64-tools)")
endif()
set(KOR_WINE_TYPELIB_DIR /usr/lib/i386-linux-gnu/wine/i386-windows
    CACHE PATH "Folder of Wine's i386 stdole2.tlb, for widl -L")
if(NOT EXISTS ${KOR_WINE_TYPELIB_DIR}/stdole2.tlb)
    message(FATAL_ERROR "stdole2.tlb not found in ${KOR_WINE_TYPELIB_DIR} (package wine32)")
endif()

# kor_add_resources(<target> RC <file.rc> [DEPENDS <files the .rc includes>...])
# Compiles the .rc with windres into the target. Files the script names are
# found beside the .rc, and a change to one rebuilds the resources.
function(kor_add_resources target)
    cmake_parse_arguments(ARG "" "RC" "DEPENDS" ${ARGN})
    get_filename_component(rc ${ARG_RC} ABSOLUTE)
    get_filename_component(rc_dir ${rc} DIRECTORY)
    set(depends "")
    foreach(file ${ARG_DEPENDS})
        get_filename_component(file ${file} ABSOLUTE)
        list(APPEND depends ${file})
    endforeach()
    target_sources(${target} PRIVATE ${rc})
    target_include_directories(${target} PRIVATE ${rc_dir})
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${depends}")
endfunction()

# kor_add_typelib(<target> IDL <file.idl>)
# Compiles a self-contained IDL (its own base typedefs and IUnknown, plus
# importlib("stdole2.tlb")) into <name>.tlb and embeds it as TYPELIB
# resource 1, where LoadTypeLibEx finds a module's type library.
function(kor_add_typelib target)
    cmake_parse_arguments(ARG "" "IDL" "" ${ARGN})
    get_filename_component(idl ${ARG_IDL} ABSOLUTE)
    get_filename_component(name ${idl} NAME_WE)
    set(tlb ${CMAKE_CURRENT_BINARY_DIR}/${name}.tlb)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}.typelib.rc)
    add_custom_command(OUTPUT ${tlb}
                       COMMAND ${KOR_WIDL} -t -o ${tlb} -L ${KOR_WINE_TYPELIB_DIR} ${idl}
                       DEPENDS ${idl}
                       COMMENT "widl ${name}.idl"
                       VERBATIM)
    file(GENERATE OUTPUT ${rc} CONTENT "1 TYPELIB \"${tlb}\"\n")
    target_sources(${target} PRIVATE ${rc})
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${tlb} GENERATED TRUE)
endfunction()
