/* The engine's only entry point. Callable from C.
 *
 * Texts are passed as a pointer to UTF-8 bytes and a byte count (no
 * terminating zero is needed or read); integers as signed 64-bit words.
 * X5Go starts the engine and then serves the control API on the calling
 * thread: it returns only when the control API server cannot start or stops.
 * Empty user name or password, or a port range or API port outside
 * 1..65535, print "Params error" and return at once; the process goes on.
 * When the API port cannot be listened on (another program holds it), a
 * line "control API: cannot listen on port N: <reason>" is printed and
 * X5Go returns; the proxy ports of the range stay open.
 */
#ifndef HALDEN_X5GO_H
#define HALDEN_X5GO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void X5Go(const char* username, int64_t usernameLen,
          const char* password, int64_t passwordLen,
          int64_t startPort, int64_t portNum, int64_t apiPort,
          const char* server, int64_t serverLen,
          const char* platform, int64_t platformLen,
          const char* session, int64_t sessionLen,
          const char* apiForward, int64_t apiForwardLen);

/* The control API's key: every request must name it (header
 * "X-Halden-Key" or parameter "key"), or is refused with HTTP 401. Takes
 * effect at once and holds for every later X5Go of the process; call it
 * before X5Go. Without it X5Go takes HALDEN_API_KEY from the environment,
 * and without that a random key that nobody knows. An empty key is ignored. */
void X5SetApiKey(const char* key, int64_t keyLen);

/* The port on which this process's control API listens now; 0 while none
 * (not yet, or it could not listen: another program holds the port). */
int64_t X5ApiPort(void);

#ifdef __cplusplus
}
#endif

#endif /* HALDEN_X5GO_H */
