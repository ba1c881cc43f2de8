"""The download target of the benches: any GET is answered with the number
of bytes its path names (/bytes/N), from one buffer, so the target costs
little CPU.  Usage: python3 bench/bulk_target.py PORT"""
import http.server, socketserver, sys
CHUNK = memoryview(bytes(1 << 20))
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        try:
            n = int(self.path.rsplit("/", 1)[-1])
        except ValueError:
            self.send_error(400); return
        self.send_response(200)
        self.send_header("Content-Length", str(n))
        self.end_headers()
        while n > 0:
            k = min(n, len(CHUNK)); self.wfile.write(CHUNK[:k]); n -= k
    def log_message(self, *a): pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 128
S(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
