"""What the tests' host-side HTTP servers share: their common arguments, the
TLS set-up, the one signal that says a server is ready, and the ways it ends.

A server script built on this module is started as

    SCRIPT [its own arguments] --root FOLDER [--port N] [--tls CERT KEY]
                               [--lifetime SECONDS]

and then
- listens on 127.0.0.1:N (N 0, the default: a free port the system picks),
  over TLS when a certificate and its key are given;
- writes its port to FOLDER/ready once it listens, or FOLDER/failed with the
  reason when it cannot start: the starter waits for one of the two;
- ends when FOLDER/stop appears, when FOLDER goes, on SIGTERM or SIGINT, or
  after its lifetime (an hour unless given, 0 for none), and then writes
  FOLDER/stopped, so a test that dies without stopping its server leaves
  nothing running for long.

Both signal files are written under another name first and then renamed, so
a reader never sees half of one.
"""

import argparse
import http.server
import os
import signal
import ssl
import threading
import time
import traceback


def argument_parser(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--root", required=True, help="the server's folder: its signals and records")
    parser.add_argument("--port", type=int, default=0, help="0: a free port that the system picks")
    parser.add_argument("--tls", nargs=2, metavar=("CERTIFICATE", "KEY"), help="serve HTTPS with these")
    parser.add_argument("--lifetime", type=float, default=3600, help="seconds until it ends by itself; 0: never")
    return parser


def write_whole(path, text):
    with open(path + ".part", "w", newline="\n") as f:
        f.write(text)
    os.replace(path + ".part", path)


def report_failure(folder):
    """Called from an except block: tells the waiting starter why."""
    try:
        write_whole(os.path.join(folder, "failed"), traceback.format_exc())
    except OSError:
        pass


def serve(arguments, handler, prepare=None):
    """Runs an HTTP server with `handler` until one of the ends above. The
    server object carries `root` and whatever `prepare()` returns (a dict of
    attributes), which the handler reads through self.server."""
    root = arguments.root
    try:
        state = prepare() if prepare else {}
        server = http.server.ThreadingHTTPServer(("127.0.0.1", arguments.port), handler)
        server.daemon_threads = True
        server.root = root
        for name, value in state.items():
            setattr(server, name, value)
        if arguments.tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*arguments.tls)
            server.socket = context.wrap_socket(server.socket, server_side=True)
    except Exception:
        report_failure(root)
        raise

    stopping = threading.Event()
    # A signal arrives on the thread that runs serve_forever, which cannot
    # shut itself down: the watcher does it.
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: stopping.set())

    def watch():
        deadline = time.monotonic() + arguments.lifetime if arguments.lifetime > 0 else None
        stop = os.path.join(root, "stop")
        while (not stopping.is_set() and os.path.isdir(root) and not os.path.exists(stop)
               and (deadline is None or time.monotonic() < deadline)):
            stopping.wait(0.1)
        server.shutdown()

    threading.Thread(target=watch, daemon=True).start()
    write_whole(os.path.join(root, "ready"), str(server.server_address[1]))
    server.serve_forever()
    server.server_close()
    try:
        write_whole(os.path.join(root, "stopped"), "")
    except OSError:
        pass
    # Replies still in progress (a stalled one sleeps for minutes) end with
    # the process rather than hold it.
    os._exit(0)
