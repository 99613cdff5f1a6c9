# Sanitizer builds (scripts/test-sanitizers.sh configures them into build-asan/ and build-tsan/):
#   PELTA_SANITIZE=address  AddressSanitizer + UndefinedBehaviorSanitizer
#   PELTA_SANITIZE=thread   ThreadSanitizer
# Applies to every target defined after this file is included.
set(PELTA_SANITIZE "" CACHE STRING "Sanitizers to build with: address (ASan + UBSan) or thread")
set_property(CACHE PELTA_SANITIZE PROPERTY STRINGS "" address thread)

if(PELTA_SANITIZE STREQUAL "address")
    set(_pelta_sanitize_flags -fsanitize=address,undefined -fno-omit-frame-pointer)
elseif(PELTA_SANITIZE STREQUAL "thread")
    set(_pelta_sanitize_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT PELTA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "PELTA_SANITIZE must be address, thread or empty, not ${PELTA_SANITIZE}")
endif()

if(_pelta_sanitize_flags)
    add_compile_options(${_pelta_sanitize_flags})
    add_link_options(${_pelta_sanitize_flags})
endif()

if(PELTA_SANITIZE STREQUAL "address")
    # GCC links UBSan as a runtime of its own beside ASan, and that runtime ignores log_path
    # (in UBSAN_OPTIONS and ASAN_OPTIONS alike) and always writes to standard error: reports of
    # child processes whose standard error is dropped would be lost. Every program and library
    # of the build therefore carries a constructor that hands UBSan the path of
    # $PELTA_UBSAN_LOG_PATH.
    add_library(pelta_ubsan_log_path OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizers/ubsan_log_path.c)
    link_libraries(pelta_ubsan_log_path ${CMAKE_DL_LIBS})
endif()
