# Libraries for the mingw-w64 cross-build. Debian ships no Windows builds of them, so the
# header-only ones are used from the host's include folder (only their own folders are put on
# the include path, never /usr/include itself), and GoogleTest is compiled from Debian's sources.
# Qt, OpenSSL and libcurl come from the static SDK that scripts/windows-sdk.sh builds, named by
# COPIER_WINDOWS_SDK; without it only what needs none of the three is built.

set(COPIER_WINDOWS_SDK "" CACHE PATH
    "Static Qt, OpenSSL and libcurl for mingw-w64 (the folder scripts/windows-sdk.sh prints)")
if(COPIER_WINDOWS_SDK)
    if(NOT EXISTS ${COPIER_WINDOWS_SDK}/lib/cmake/CURL/CURLConfig.cmake)
        message(FATAL_ERROR "${COPIER_WINDOWS_SDK} is no SDK of scripts/windows-sdk.sh")
    endif()
    set(COPIER_CROSS_SDK ON)
    # The toolchain file searches the mingw-w64 root only; the SDK is a second root.
    list(APPEND CMAKE_FIND_ROOT_PATH ${COPIER_WINDOWS_SDK})
    list(APPEND CMAKE_PREFIX_PATH ${COPIER_WINDOWS_SDK})
    # Qt's tools (moc, uic...) are the host's own Qt of the same version.
    set(QT_HOST_PATH /usr CACHE PATH "")
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
    set(OPENSSL_ROOT_DIR ${COPIER_WINDOWS_SDK})
    set(OPENSSL_USE_STATIC_LIBS ON)
    find_package(OpenSSL 3 REQUIRED)
    # OpenSSL's static libraries need these system libraries after them.
    set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32)
    find_package(CURL REQUIRED CONFIG)
else()
    set(COPIER_CROSS_SDK OFF)
endif()

set(copier_host_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(lib nlohmann fmt spdlog)
    if(NOT EXISTS /usr/include/${lib})
        message(FATAL_ERROR "/usr/include/${lib} is missing: run scripts/install-deps.sh")
    endif()
    file(MAKE_DIRECTORY ${copier_host_headers})
    file(CREATE_LINK /usr/include/${lib} ${copier_host_headers}/${lib} SYMBOLIC)
endforeach()

add_library(copier_nlohmann_json INTERFACE)
target_include_directories(copier_nlohmann_json SYSTEM INTERFACE ${copier_host_headers})
add_library(nlohmann_json::nlohmann_json ALIAS copier_nlohmann_json)

add_library(copier_fmt INTERFACE)
target_include_directories(copier_fmt SYSTEM INTERFACE ${copier_host_headers})
target_compile_definitions(copier_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS copier_fmt)

# Debian's spdlog is set up for an external fmt (tweakme.h); without SPDLOG_COMPILED_LIB its
# headers carry the implementation.
add_library(copier_spdlog INTERFACE)
target_include_directories(copier_spdlog SYSTEM INTERFACE ${copier_host_headers})
# (SPDLOG_HEADER_ONLY and SPDLOG_FMT_EXTERNAL are then set by its own headers.)
target_link_libraries(copier_spdlog INTERFACE copier_fmt)
add_library(spdlog::spdlog ALIAS copier_spdlog)

if(COPIER_BUILD_TESTS)
    set(googletest_source /usr/src/googletest)
    if(NOT EXISTS ${googletest_source}/CMakeLists.txt)
        message(FATAL_ERROR "${googletest_source} is missing: install Debian's googletest")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(${googletest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # Its own build names the targets GTest::gtest, GTest::gtest_main and GTest::gmock.

    if(COPIER_CROSS_SDK)
        # The tests' HTTP(S) servers: cpp-httplib as one header, with OpenSSL.
        add_library(copier_httplib INTERFACE)
        target_include_directories(copier_httplib SYSTEM INTERFACE
            ${COPIER_WINDOWS_SDK}/test-include)
        target_compile_definitions(copier_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
        target_link_libraries(copier_httplib INTERFACE OpenSSL::SSL OpenSSL::Crypto ws2_32
            crypt32)
    endif()
endif()

# Test programs this build cannot make, with the reason; check-windows.sh prints the list.
set(COPIER_TESTS_LEFT_OUT)
set(copier_left_out_text "")
function(copier_leave_out reason)
    foreach(src ${ARGN})
        get_filename_component(name ${src} NAME_WE)
        list(APPEND COPIER_TESTS_LEFT_OUT ${name})
        string(APPEND copier_left_out_text "${name} (${reason})\n")
    endforeach()
    set(COPIER_TESTS_LEFT_OUT ${COPIER_TESTS_LEFT_OUT} PARENT_SCOPE)
    set(copier_left_out_text "${copier_left_out_text}" PARENT_SCOPE)
endfunction()

if(NOT COPIER_CROSS_SDK)
    file(GLOB copier_app_tests ${CMAKE_SOURCE_DIR}/tests/app/*_test.cpp)
    copier_leave_out("application layer, needs Qt: no COPIER_WINDOWS_SDK" ${copier_app_tests})
    file(GLOB copier_update_tests ${CMAKE_SOURCE_DIR}/tests/update/*_test.cpp)
    list(FILTER copier_update_tests EXCLUDE REGEX "/update_script_win32_test\\.cpp$")
    copier_leave_out("needs libcurl and OpenSSL: no COPIER_WINDOWS_SDK" ${copier_update_tests})
endif()
copier_leave_out("forks a second writer process; POSIX only"
    ${CMAKE_SOURCE_DIR}/tests/core/atomic_file_test.cpp)
if(COPIER_CROSS_SDK)
    copier_leave_out(
        "POSIX modes of the key file; the Windows store (DPAPI) is platform_files_test's"
        ${CMAKE_SOURCE_DIR}/tests/app/secret_store_test.cpp)
    # Cases compiled for POSIX only inside programs that otherwise run.
    string(APPEND copier_left_out_text
        "updater_stage_test: DownloadFolderIsPrivate, MovesAcrossFileSystems (POSIX modes, /dev/shm)\n"
        "updater_script_test: the POSIX script's cases (the Windows script runs in update_script_win32_test)\n")
endif()
string(APPEND copier_left_out_text
    "mapping_writer_test, ticket_mapping_test: their failed-save cases (a file-size limit is a POSIX resource limit)\n"
    "settings_test: StoreThatIsASymbolicLinkIsNotFollowed, skipped (a symbolic link needs a privilege on Windows)\n")
# The Python bridge needs a CPython for Windows, which the Wine prefix has not got. Its own
# test programs are left out; the adapter tests and the application's end-to-end test run over
# the simulated terminal alone (their "Python" or "python" parameter is filtered out when they
# run).
file(GLOB copier_python_tests ${CMAKE_SOURCE_DIR}/tests/mt5/python_*_test.cpp)
copier_leave_out("needs a Windows Python interpreter" ${copier_python_tests})
set(COPIER_TESTS_WITHOUT_PYTHON_CASES)
file(GLOB copier_parameterised_tests ${CMAKE_SOURCE_DIR}/tests/mt5/*_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/*_test.cpp)
foreach(src ${copier_parameterised_tests})
    file(STRINGS ${src} python_cases REGEX "Backend::python|Values\\(.*\"python\"")
    get_filename_component(name ${src} NAME_WE)
    if(python_cases AND NOT name IN_LIST COPIER_TESTS_LEFT_OUT)
        list(APPEND COPIER_TESTS_WITHOUT_PYTHON_CASES ${name})
        string(APPEND copier_left_out_text
            "${name}: its Python-backend cases (needs a Windows Python interpreter)\n")
    endif()
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/tests_left_out.txt "${copier_left_out_text}")
