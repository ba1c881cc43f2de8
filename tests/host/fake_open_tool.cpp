// Stands in for the platform's open tool: reports its arguments, one per
// line, on standard output and a marker on standard error.
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    std::printf("argc=%d\n", argc - 1);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "invalid-utf8") == 0) {
            std::fputs("\xff\xfe bytes\n", stdout);
        } else {
            std::printf("[%s]\n", argv[i]);
        }
    }
    std::fflush(stdout);
    std::fputs("stderr-line\n", stderr);
    return 3;
}
