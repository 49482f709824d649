#!/usr/bin/env python3
"""A local update server that serves one installation, for the runs of the
whole program under Wine.

    installation_server.py SERVED REQUEST_LOG --root FOLDER --port PORT

Started, signalled ready and ended as host_server.py says. A GET of / answers
200 (the updater's probe of its local endpoint). A POST to /v2/update reads
the JSON body and answers with a TAR archive of every file directly in SERVED
whose CRC-32C is not among the request's "f" values: the installed state is
known from the checksums alone, as the update protocol has it. Each request
appends one JSON line to REQUEST_LOG once its reply is sent: {"path", "f",
"sent", "received", "replied"}, the last two the server's own clock (seconds
since the epoch) when the request had arrived whole and when the reply's last
byte was handed to the connection.

A benchmark that prepares the installed state itself arms one reply: a file
FOLDER/next-reply holding the host path of a TAR file. The next POST to
/v2/update takes it (the file goes) and is answered with that archive, whatever
its checksums; "sent" is then that path.
"""

import http.server
import io
import json
import os
import shutil
import sys
import tarfile
import threading
import time

import host_server


def crc32c_table():
    table = []
    for i in range(256):
        register = i
        for _ in range(8):
            register = (register >> 1) ^ 0x82F63B78 if register & 1 else register >> 1
        table.append(register)
    return table


TABLE = crc32c_table()


def crc32c(data):
    register = 0xFFFFFFFF
    table = TABLE
    for byte in data:
        register = (register >> 8) ^ table[(register ^ byte) & 0xFF]
    return register ^ 0xFFFFFFFF


assert crc32c(b"123456789") == 0xE3069283


def served_files(root):
    files = {}
    for name in sorted(os.listdir(root)):
        path = os.path.join(root, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                data = f.read()
            files[name] = (crc32c(data), data)
    return files


def archive(files, names):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name in names:
            info = tarfile.TarInfo(name)
            info.size = len(files[name][1])
            info.mtime = 1700000000
            tar.addfile(info, io.BytesIO(files[name][1]))
    return out.getvalue()


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.reply(200, b"local endpoint", "text/plain")

    def take_armed_reply(self):
        armed = os.path.join(self.server.root, "next-reply")
        with self.server.log_lock:
            try:
                with open(armed) as f:
                    path = f.read().strip()
                os.remove(armed)
            except FileNotFoundError:
                return None
        return path

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = json.loads(self.rfile.read(length) or b"{}")
        received = time.time()
        if self.path != "/v2/update":
            self.reply(404, b"")
            return
        armed = self.take_armed_reply()
        if armed is not None:
            sent = armed
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(os.path.getsize(armed)))
            self.end_headers()
            with open(armed, "rb") as f:
                shutil.copyfileobj(f, self.wfile, 1 << 20)
        else:
            files = self.server.files
            installed = set(body.get("f", []))
            sent = [name for name, (crc, _) in files.items() if crc not in installed]
            self.reply(200, archive(files, sent))
        self.wfile.flush()
        replied = time.time()
        with self.server.log_lock, open(self.server.request_log, "a") as log:
            log.write(json.dumps({"path": self.path, "f": body.get("f", []), "sent": sent,
                                  "received": received, "replied": replied}) + "\n")


def main(arguments):
    parser = host_server.argument_parser("The local update server of the whole program's runs.")
    parser.add_argument("served", help="the folder whose files make the installation")
    parser.add_argument("request_log", help="one JSON line a request is appended here")
    options = parser.parse_args(arguments)
    host_server.serve(options, handler, lambda: {"files": served_files(options.served),
                                                 "request_log": options.request_log,
                                                 "log_lock": threading.Lock()})


if __name__ == "__main__":
    main(sys.argv[1:])
