#!/usr/bin/env python3
"""An HTTPS server for the upload tests, run on the host beside Wine.

    upload_server.py --root FOLDER --tls CERT KEY

Started, signalled ready and ended as host_server.py says. Every POST is
answered 200 with "report-N" and stored as FOLDER/upload-N.txt, one line each
for its path ("path P"), its form fields ("field NAME=VALUE") and its file
parts ("file NAME FILENAME"), with each file part's bytes beside it as
upload-N-<part>.bin.
"""

import email.parser
import email.policy
import http.server
import os
import sys
import threading

import host_server


class handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *arguments):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        folder = self.server.root
        with self.server.count_lock:
            self.server.count += 1
            number = self.server.count
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + self.headers.get("Content-Type", "").encode() + b"\r\n\r\n" + body)
        fields, files = {}, {}
        if message.is_multipart():
            for part in message.iter_parts():
                name = part.get_param("name", header="content-disposition")
                data = part.get_payload(decode=True) or b""
                filename = part.get_filename()
                if filename is None:
                    fields[name] = data.decode("utf-8", "replace")
                else:
                    with open(os.path.join(folder, f"upload-{number}-{name}.bin"), "wb") as out:
                        out.write(data)
                    files[name] = filename
        lines = [f"path {self.path}"]
        lines += [f"field {name}={value}" for name, value in fields.items()]
        lines += [f"file {name} {filename}" for name, filename in files.items()]
        # The record appears whole, after the parts it names.
        host_server.write_whole(os.path.join(folder, f"upload-{number}.txt"), "\n".join(lines) + "\n")
        answer = b"report-" + str(number).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)


def main(arguments):
    parser = host_server.argument_parser("The upload tests' HTTPS server.")
    host_server.serve(parser.parse_args(arguments), handler,
                      lambda: {"count": 0, "count_lock": threading.Lock()})


if __name__ == "__main__":
    main(sys.argv[1:])
