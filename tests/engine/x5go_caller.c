/* Calls the engine's C entry point from C: x5go_caller USER PASSWORD START NUM API */
#include "halden/x5go.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: x5go_caller USER PASSWORD START NUM API\n");
        return 2;
    }
    const char* user = argv[1];
    const char* pass = argv[2];
    const char* server = "127.0.0.1";
    const char* platform = "mac";
    X5Go(user, (int64_t)strlen(user), pass, (int64_t)strlen(pass), atoll(argv[3]), atoll(argv[4]), atoll(argv[5]),
         server, (int64_t)strlen(server), platform, (int64_t)strlen(platform), "", 0, "", 0);
    printf("X5Go returned\n");
    fflush(stdout);
    /* The engine's threads run for the life of the process (a country check
       may be starting libcurl and OpenSSL right now): end without running
       the exit handlers, which would tear those libraries down under them. */
    _Exit(3);
}
