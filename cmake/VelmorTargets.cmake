# Small helpers so that a new source file or subsystem folder needs no edit of a parent list.

# velmor_sources(<out-var> <dir> [EXCLUDE <file>...]): every .cpp below <dir>.
function(velmor_sources out dir)
    cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    foreach(ex IN LISTS ARG_EXCLUDE)
        list(FILTER found EXCLUDE REGEX "${ex}$")
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# velmor_add_subfolders(<dir>): add_subdirectory for every child folder holding a CMakeLists.txt.
function(velmor_add_subfolders dir)
    file(GLOB children LIST_DIRECTORIES true ${dir}/*)
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# velmor_app_library(<name> [WIDGETS] [LIBS <lib>...] [PRIVATE_LIBS <lib>...]): one application
# subsystem as a static library linking the libraries it includes from (LIBS), velmor_shared and
# velmor_platform among them where it does. Models link Qt
# Core only; WIDGETS adds the drawing modules. Any other Qt module (DBus) is named by the library
# that uses it, in PRIVATE_LIBS when none of its headers shows that module to its users.
function(velmor_app_library name)
    cmake_parse_arguments(ARG "WIDGETS" "" "LIBS;PRIVATE_LIBS" ${ARGN})
    velmor_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT srcs)
        return()
    endif()
    # Headers are listed too, so AUTOMOC sees a new Q_OBJECT header in an existing build folder.
    file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(APPEND srcs ${hdrs})
    set(target velmor_app_${name})
    add_library(${target} STATIC ${srcs})
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    # Every app library compiles with the foundation's settings, which its kind's precompiled
    # headers were made with, whether or not it links the foundation (it links what it includes).
    target_link_libraries(${target} PUBLIC Qt6::Core ${ARG_LIBS} PRIVATE velmor_app_build_settings)
    if(ARG_PRIVATE_LIBS)
        target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_LIBS})
    endif()
    # In the sanitizer tree, a library whose code the tests do not run hard is compiled at -O0,
    # every check kept: an instrumented batch compiles in about two thirds of its -O1 time. The
    # libraries that draw and lay out documents keep -O1, where the tests' frames and documents
    # ran two to three times slower at -O0. Its precompiled headers are made at the same level.
    set(level "")
    if(VELMOR_SANITIZE AND NOT name IN_LIST VELMOR_SANITIZE_HOT_LIBRARIES)
        set(level -O0 -U_FORTIFY_SOURCE)
        target_compile_options(${target} PRIVATE ${level})
    endif()
    set(kind core)
    if(ARG_WIDGETS)
        set(kind widgets)
    endif()
    if(level)
        string(APPEND kind _o0)
    endif()
    if(ARG_WIDGETS)
        target_link_libraries(${target} PUBLIC Qt6::Gui Qt6::Widgets Qt6::Svg)
        velmor_lean_pch(${target} ${kind} HEADERS ${VELMOR_PCH_WIDGETS}
            LIBS velmor_shared velmor_platform Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Svg OPTIONS ${level})
    else()
        velmor_lean_pch(${target} ${kind} HEADERS ${VELMOR_PCH_CORE}
            LIBS velmor_shared velmor_platform Qt6::Core OPTIONS ${level})
    endif()
endfunction()
set(VELMOR_SANITIZE_HOT_LIBRARIES character characterview docs docsview ui)

# velmor_test(<name> <dir> [OWN_MAIN] LIBS <lib>...): one GoogleTest executable for every *.cpp
# below <dir>, with GoogleTest's main in a private home (tests/support/TestMain.cpp) unless it
# brings a main of its own, which makes that home itself (tests/support/PrivateTestHome.h).
# Discovery runs before each test run, not at build time, so Qt tests need no display to build.
function(velmor_test name dir)
    cmake_parse_arguments(ARG "OWN_MAIN" "" "LIBS" ${ARGN})
    velmor_sources(srcs ${dir})
    if(NOT srcs)
        return()
    endif()
    if(NOT ARG_OWN_MAIN)
        list(APPEND srcs ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
    endif()
    add_executable(${name} ${srcs})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} velmor_test_home GTest::gmock GTest::gtest)
    target_include_directories(${name} PRIVATE ${VELMOR_GENERATED_DIR})
    # Under ctest each test runs in a home of its own (tests/support/private-home.sh).
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${VELMOR_PRIVATE_HOME})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# velmor_e2e_test(<name> <file.py | program> TIMEOUT <seconds> [SKIP_RETURN_CODE <code>]
#                 [NEEDS <target>...] [ARGS <argument>...]): one end-to-end test, a Python file of
# the calling folder (run by Python) or a program, with its arguments, in a home of its own
# (VELMOR_PRIVATE_HOME), labelled e2e with its time limit. Without one of the targets it NEEDS, the
# test is not registered.
function(velmor_e2e_test name program)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "TIMEOUT;SKIP_RETURN_CODE" "NEEDS;ARGS")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_TIMEOUT)
        message(FATAL_ERROR "velmor_e2e_test(${name}): a TIMEOUT, and only NEEDS, ARGS and SKIP_RETURN_CODE")
    endif()
    foreach(target IN LISTS arg_NEEDS)
        if(NOT TARGET ${target})
            return()
        endif()
    endforeach()
    if(program MATCHES "\\.py$")
        set(program ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${program})
    endif()
    add_test(NAME ${name} COMMAND ${VELMOR_PRIVATE_HOME} ${program} ${arg_ARGS})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT} LABELS e2e)
    if(DEFINED arg_SKIP_RETURN_CODE)
        set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${arg_SKIP_RETURN_CODE})
    endif()
endfunction()

# Headers most sources of a kind of target include, parsed once per build instead of once per unity
# batch (the lean build only, the sanitizer tree too: a developer's build keeps plain includes).
# Each costs seconds to parse: an instrumented batch of the app compiles in about four fifths of
# its time with them.
set(VELMOR_PCH_CORE <string> <string_view> <optional> <vector> <map> <set> <memory> <functional>
    <algorithm> <chrono> <filesystem> <nlohmann/json.hpp> <QObject> <QString> <QPointer> <QTimer> <QSettings>)
set(VELMOR_PCH_WIDGETS ${VELMOR_PCH_CORE} <QWidget> <QPainter> <QPainterPath> <QLabel> <QVBoxLayout>
    <QHBoxLayout> <QPushButton> <QColor> <QGuiApplication>)
set(VELMOR_PCH_APP_TESTS ${VELMOR_PCH_WIDGETS} <gtest/gtest.h> <QTest> <QSignalSpy> <QTemporaryDir>)

# velmor_lean_pch(<target> <kind> HEADERS <header>... [LIBS <lib>...] [OPTIONS <flag>...]): in the lean build, the
# targets of a kind share one precompiled <header>..., so they must share their compile flags. With
# LIBS it is made by a target of its own linking them (a library's holder must not depend on it);
# without, by the first target of the kind. -Winvalid-pch says when GCC read the headers after all.
function(velmor_lean_pch target kind)
    cmake_parse_arguments(ARG "" "" "HEADERS;LIBS;OPTIONS" ${ARGN})
    if(NOT VELMOR_LEAN_BUILD)
        return()
    endif()
    target_compile_options(${target} PRIVATE -Winvalid-pch)
    get_property(holder GLOBAL PROPERTY VELMOR_PCH_HOLDER_${kind})
    if(NOT holder AND NOT ARG_LIBS)
        target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
        set_property(GLOBAL PROPERTY VELMOR_PCH_HOLDER_${kind} ${target})
        return()
    endif()
    if(NOT holder)
        set(holder velmor_pch_${kind})
        file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/velmor_pch_${kind}.cpp
            CONTENT "// Makes the precompiled headers of the ${kind} targets.\n")
        add_library(${holder} STATIC ${CMAKE_BINARY_DIR}/generated/velmor_pch_${kind}.cpp)
        target_link_libraries(${holder} PRIVATE ${ARG_LIBS})
        target_compile_options(${holder} PRIVATE -Winvalid-pch ${ARG_OPTIONS})
        target_precompile_headers(${holder} PRIVATE ${ARG_HEADERS})
        set_property(GLOBAL PROPERTY VELMOR_PCH_HOLDER_${kind} ${holder})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()

# velmor_describe_targets(<file>): each of the project's own targets with its folder, sources and
# direct links, as JSON for the header and link checks (tools/check-build.py), which take the
# compile flags from compile_commands.json.
function(velmor_describe_targets file)
    set(dirs ${CMAKE_SOURCE_DIR})
    set(targets "")
    while(dirs)
        list(POP_FRONT dirs dir)
        get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
        list(APPEND dirs ${subdirs})
        get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        list(APPEND targets ${here})
    endwhile()
    set(rows "")
    foreach(t IN LISTS targets)
        get_target_property(type ${t} TYPE)
        if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
            continue()
        endif()
        get_target_property(src_dir ${t} SOURCE_DIR)
        if(src_dir MATCHES "/third_party(/|$)")
            continue()
        endif()
        # The sources as written (the unity build replaces them by its batches at generation).
        set(srcs "")
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(written ${t} SOURCES)
            foreach(s IN LISTS written)
                if(NOT s MATCHES "^\\$<" AND NOT IS_ABSOLUTE "${s}")
                    set(s "${src_dir}/${s}")
                endif()
                list(APPEND srcs "${s}")
            endforeach()
            set(links "$<TARGET_PROPERTY:${t},LINK_LIBRARIES>")
        else()
            set(links "$<TARGET_PROPERTY:${t},INTERFACE_LINK_LIBRARIES>")
        endif()
        list(JOIN srcs "|" srcs)
        string(APPEND rows "{\"name\": \"${t}\", \"type\": \"${type}\", \"dir\": \"${src_dir}\",\n"
            " \"links\": \"$<JOIN:${links},|>\",\n \"sources\": \"${srcs}\"},\n")
    endforeach()
    file(GENERATE OUTPUT ${file} CONTENT "[\n${rows}{}]\n")
endfunction()
