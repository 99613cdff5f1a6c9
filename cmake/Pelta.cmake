# Build helpers shared by every folder.

set(PELTA_VERSION_BUILD ${PROJECT_VERSION_PATCH})
set(PELTA_VERSION_REVISION ${PROJECT_VERSION_TWEAK})
if(NOT PELTA_VERSION_BUILD)
    set(PELTA_VERSION_BUILD 0)
endif()
if(NOT PELTA_VERSION_REVISION)
    set(PELTA_VERSION_REVISION 0)
endif()

# One static library per folder, made of the folder's *.cpp/*.c files. A folder that has no
# sources yet becomes an interface library so the others can already link it.
function(pelta_folder_library target)
    file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    if(_srcs)
        add_library(${target} STATIC ${_srcs})
        target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
                                                    ${PROJECT_SOURCE_DIR})
        set(_scope PUBLIC)
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}
                                                       ${PROJECT_SOURCE_DIR})
        set(_scope INTERFACE)
    endif()
    if(ARGN)
        target_link_libraries(${target} ${_scope} ${ARGN})
    endif()
endfunction()

# Adds the file-version ELF note to a program or shared library.
function(pelta_add_version_note target)
    set(NOTE_ID ${target})
    string(MAKE_C_IDENTIFIER "${NOTE_ID}" NOTE_ID)
    set(_out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.c)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version_note.c.in ${_out} @ONLY)
    target_sources(${target} PRIVATE ${_out})
endfunction()

# A program of the delivered set: lands in the program folder, finds the SDK stand-ins beside
# itself, carries its version note.
function(pelta_program target)
    set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${PELTA_STAGE_DIR}
        BUILD_RPATH "$ORIGIN"
        INSTALL_RPATH "$ORIGIN")
    pelta_add_version_note(${target})
endfunction()

# A shared library placed in the program folder (SDK stand-ins, plug-ins).
function(pelta_stage_library target)
    set_target_properties(${target} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY ${PELTA_STAGE_DIR}
        BUILD_RPATH "$ORIGIN"
        INSTALL_RPATH "$ORIGIN")
    pelta_add_version_note(${target})
endfunction()

# Pages, sound and image resources and the deployment settings, copied into the program folder
# on every build; the recorder's settings only when the folder has none yet.
function(pelta_stage_resources)
    set(_res ${PROJECT_SOURCE_DIR}/client/resources)
    add_custom_target(stage_resources ALL
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PELTA_STAGE_DIR}
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${_res}/pages ${PELTA_STAGE_DIR}/pages
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${_res}/res ${PELTA_STAGE_DIR}/res
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_res}/deploy.ini
                ${PELTA_STAGE_DIR}/deploy.ini
        COMMAND ${CMAKE_COMMAND} -DSOURCE=${_res}/recorder.ini
                -DDESTINATION=${PELTA_STAGE_DIR}/recorder.ini
                -P ${PROJECT_SOURCE_DIR}/cmake/CopyIfMissing.cmake
        COMMENT "Staging pages, res, deploy.ini and recorder.ini"
        VERBATIM)
endfunction()

# Test programs that start the client, the updater or the recorder (see pelta_add_test).
set(PELTA_PROGRAM_TEST_PATTERN
    "^(client_e2e|peltastart|recorder_|shell_parts|liveroom_|pages_|dirchooser|demo_)")

# A GoogleTest executable registered with CTest. Usage:
#   pelta_add_test(name SOURCES a.cpp b.cpp LIBS lib... [LABELS gui] [TIMEOUT s]
#                  [PRIVATE_DISPLAY])
# PRIVATE_DISPLAY runs each of its tests (and the listing of them) on an X server of its own,
# for tests that read back the screen.
function(pelta_add_test name)
    cmake_parse_arguments(T "PRIVATE_DISPLAY" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock
                                          Threads::Threads ${T_LIBS})
    target_compile_definitions(${name} PRIVATE
        PELTA_STAGE_DIR="${PELTA_STAGE_DIR}"
        PELTA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        PELTA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    # Tests that start our programs run one at a time: a client ends every other process of its
    # own name at start and every recorder when it closes, the updater ends running clients, and
    # recordings need the processor to themselves to keep their frame rate.
    set(_properties TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
        list(APPEND _properties LABELS "${T_LABELS}")
    endif()
    if(name MATCHES "${PELTA_PROGRAM_TEST_PATTERN}")
        list(APPEND _properties RESOURCE_LOCK pelta_programs)
    endif()
    if(T_PRIVATE_DISPLAY)
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
            "bash;${PROJECT_SOURCE_DIR}/tests/private-display.sh")
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ${_properties}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# Adds every direct sub-folder that has a CMakeLists.txt.
function(pelta_add_subfolders)
    file(GLOB _children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
    foreach(_child ${_children})
        if(IS_DIRECTORY ${_child} AND EXISTS ${_child}/CMakeLists.txt)
            add_subdirectory(${_child})
        endif()
    endforeach()
endfunction()
