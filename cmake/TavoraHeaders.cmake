# Which headers a target may include, enforced by the compiler.
#
# Includes are spelled from the source root ("engine/core/report.h"), but the source root is on
# no target's include path. Each target gets folders in the build tree holding links to the
# headers it may include, at the same paths:
#   include/own/<target>     its own headers, public and internal (PRIVATE);
#   include/public/<target>  a library's public headers (INTERFACE): CMake passes them to every
#                            target that links the library, and on through PUBLIC and INTERFACE
#                            links, never through PRIVATE ones;
#   include/refused          for every header, a stand-in searched last (-idirafter), so that
#                            a header the target may not include stops the compile with a
#                            message naming the header and its owner.
#
# A header's owners are the targets that list it among their sources, and those that compile
# the source of its name (x.cpp for x.h and x_internal.h). A header with neither belongs to the
# library that alone compiles sources in its folder (for a header-only library: the folder of
# its CMakeLists.txt); in a folder where several targets compile (tests, programs, updater/),
# it is a folder header, shared by those targets and exported by none. A header named
# *_internal.h is internal: only its owner's files include it, and it is never exported.
#
# The links are made when CMake configures; the header folders are globbed with
# CONFIGURE_DEPENDS, so a new header is picked up by the next build.

set(TAVORA_INCLUDE_ROOT ${PROJECT_BINARY_DIR}/include)
add_compile_options("SHELL:-idirafter ${TAVORA_INCLUDE_ROOT}/refused")

# tavora_test_reads_internal_headers(TEST LIBRARY)
# Lets the test program TEST include the internal headers of LIBRARY, which it tests: the one
# exception to the rule, kept visible in the test's CMakeLists.txt.
function(tavora_test_reads_internal_headers test library)
    get_target_property(folder ${test} SOURCE_DIR)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
    if(NOT folder MATCHES "^tests(/|$)")
        message(FATAL_ERROR "${test}: only tests may read a library's internal headers")
    endif()
    set_property(TARGET ${test} APPEND PROPERTY TAVORA_READS_INTERNAL_HEADERS_OF ${library})
endfunction()

# Every target defined in `folder` and its subfolders.
function(_tavora_targets_below folder out)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    foreach(subfolder IN LISTS subfolders)
        _tavora_targets_below(${subfolder} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Removes from `folder` every file that the list variable `files` (paths from the source root)
# does not name.
macro(_tavora_fill_folder folder files)
    file(GLOB_RECURSE _present LIST_DIRECTORIES false RELATIVE ${folder} ${folder}/*)
    foreach(_file IN LISTS _present)
        if(NOT _file IN_LIST ${files})
            file(REMOVE ${folder}/${_file})
        endif()
    endforeach()
endmacro()

# Makes `folder` hold a link to each of `headers` (paths from the source root) and nothing else,
# and adds it to the include folders of `target` with `scope`, unless there is no header.
# Links already right are left alone, so that nothing is rebuilt for them.
function(_tavora_link_headers target scope folder headers)
    _tavora_fill_folder(${folder} headers)
    if(headers)
        target_include_directories(${target} ${scope} ${folder})
    endif()
    foreach(header IN LISTS headers)
        set(link ${folder}/${header})
        set(source ${PROJECT_SOURCE_DIR}/${header})
        if(IS_SYMLINK ${link})
            file(READ_SYMLINK ${link} points_to)
            if(points_to STREQUAL source)
                continue()
            endif()
        endif()
        cmake_path(GET link PARENT_PATH parent)
        file(MAKE_DIRECTORY ${parent})
        file(CREATE_LINK ${source} ${link} SYMBOLIC)
    endforeach()
endfunction()

# Called once, after every target is defined: decides who owns each header, fills the folders
# and sets each target's include folders.
function(tavora_layer_headers)
    _tavora_targets_below(${PROJECT_SOURCE_DIR} all_targets)
    set(targets "")
    set(folders "")
    set(headers "")
    foreach(target IN LISTS all_targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "UTILITY")
            continue()
        endif()
        get_target_property(target_folder ${target} SOURCE_DIR)
        get_target_property(sources ${target} SOURCES)
        set(compiled_in "")
        foreach(source IN LISTS sources)
            if(source MATCHES "\\$<" OR source STREQUAL "sources-NOTFOUND")
                continue()
            endif()
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${target_folder} NORMALIZE)
            cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${source} NORMALIZE generated)
            cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${source} NORMALIZE in_tree)
            if(generated OR NOT in_tree)
                continue()
            endif()
            file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${source})
            if(source MATCHES "\\.h$")
                list(APPEND owners_${source} ${target})
                list(APPEND headers ${source})
            elseif(source MATCHES "^(.*)\\.(c|cc|cpp|cxx)$")
                foreach(header ${CMAKE_MATCH_1}.h ${CMAKE_MATCH_1}_internal.h)
                    if(EXISTS ${PROJECT_SOURCE_DIR}/${header})
                        list(APPEND owners_${header} ${target})
                        list(APPEND headers ${header})
                    endif()
                endforeach()
                cmake_path(GET source PARENT_PATH folder)
                list(APPEND compiled_in ${folder})
            endif()
        endforeach()
        if(NOT compiled_in AND type STREQUAL "INTERFACE_LIBRARY")
            file(RELATIVE_PATH compiled_in ${PROJECT_SOURCE_DIR} ${target_folder})
        endif()
        list(REMOVE_DUPLICATES compiled_in)
        set(folders_of_${target} ${compiled_in})
        foreach(folder IN LISTS compiled_in)
            list(APPEND targets_in_${folder} ${target})
        endforeach()
        list(APPEND folders ${compiled_in})
        list(APPEND targets ${target})
    endforeach()

    # The headers of each folder that neither a list nor a source name gives an owner.
    list(REMOVE_DUPLICATES folders)
    foreach(folder IN LISTS folders)
        file(GLOB found CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
             ${PROJECT_SOURCE_DIR}/${folder}/*.h)
        list(SORT found)
        foreach(header IN LISTS found)
            list(APPEND headers ${header})
            if(DEFINED owners_${header})
                continue()
            endif()
            set(there ${targets_in_${folder}})
            list(LENGTH there count)
            if(count EQUAL 1)
                get_target_property(type ${there} TYPE)
            endif()
            if(count EQUAL 1 AND type MATCHES "LIBRARY$")
                set(owners_${header} ${there})
            else()
                set(folder_of_${header} ${folder})
                list(APPEND shared_in_${folder} ${header})
            endif()
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES headers)

    # Each target's own and public headers, and the stand-ins that refuse the rest.
    set(refused "")
    foreach(header IN LISTS headers)
        list(APPEND refused ${header})
        if(DEFINED folder_of_${header})
            set(stub_${header} "${header} belongs to no library, so only the targets that \
compile sources in ${folder_of_${header}}/ include it: list it among the sources of the library \
that owns it")
            continue()
        endif()
        list(REMOVE_DUPLICATES owners_${header})
        list(JOIN owners_${header} ", " owner_names)
        foreach(owner IN LISTS owners_${header})
            list(APPEND own_${owner} ${header})
            if(NOT header MATCHES "_internal\\.h$")
                list(APPEND public_${owner} ${header})
            endif()
        endforeach()
        if(header MATCHES "_internal\\.h$")
            set(stub_${header} "${header} is internal to ${owner_names}: only its own files \
include it")
        else()
            set(stub_${header} "${header} belongs to ${owner_names}, which the including target \
does not link (directly, or through PUBLIC and INTERFACE links): add it to the target's \
target_link_libraries, PUBLIC when a public header includes it")
        endif()
    endforeach()
    set(root ${TAVORA_INCLUDE_ROOT})
    _tavora_fill_folder(${root}/refused refused)
    foreach(header IN LISTS refused)
        file(CONFIGURE OUTPUT ${root}/refused/${header} CONTENT "\
// Reached only when ${header} is not among the headers this target may include
// (cmake/TavoraHeaders.cmake).
#error \"${stub_${header}}\"
" @ONLY)
    endforeach()

    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        set(own ${own_${target}})
        foreach(folder IN LISTS folders_of_${target})
            list(APPEND own ${shared_in_${folder}})
        endforeach()
        if(type MATCHES "^(STATIC|SHARED|OBJECT|INTERFACE)_LIBRARY$")
            _tavora_link_headers(${target} INTERFACE ${root}/public/${target} "${public_${target}}")
        endif()
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            _tavora_link_headers(${target} PRIVATE ${root}/own/${target} "${own}")
        endif()
        get_target_property(tested ${target} TAVORA_READS_INTERNAL_HEADERS_OF)
        foreach(library IN LISTS tested)
            if(library)
                target_include_directories(${target} PRIVATE ${root}/own/${library})
            endif()
        endforeach()
    endforeach()
endfunction()
