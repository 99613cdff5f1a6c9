/* Sanitizer builds only (cmake/Sanitizers.cmake): sends UBSan's reports to the files named by
 * $PELTA_UBSAN_LOG_PATH (<path>.<pid>, like log_path). GCC's UBSan runtime, linked beside ASan,
 * keeps its own report file and never applies log_path to it, so it is set here through that
 * runtime's own entry. Every module of the build carries this; setting it again is harmless. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>

__attribute__((constructor)) static void pelta_ubsan_log_path(void) {
    const char* path = getenv("PELTA_UBSAN_LOG_PATH");
    if (!path || !*path) return;
    void* ubsan = dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!ubsan) return;
    void (*set_path)(const char*) =
        (void (*)(const char*))dlsym(ubsan, "__sanitizer_set_report_path");
    if (set_path) set_path(path);
    dlclose(ubsan);
}
