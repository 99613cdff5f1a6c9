// Stands in for the uploader program beside the test: writes each argument it receives on a
// line of its own into the file named by PELTA_FAKE_UPLOAD_OUT (complete or not at all).
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* out = std::getenv("PELTA_FAKE_UPLOAD_OUT");
    if (!out || !*out) return 1;
    const std::string part = std::string(out) + ".part";
    FILE* f = std::fopen(part.c_str(), "w");
    if (!f) return 1;
    for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
    return std::rename(part.c_str(), out) == 0 ? 0 : 1;
}
