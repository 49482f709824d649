#!/usr/bin/python3
"""A local HTTPS server for upload tests, run on the host beside Wine.

upload_server.py FOLDER HOST_NAME

Makes a test certificate authority and a server certificate for HOST_NAME in
FOLDER (ca.der is what the test trusts), listens on 127.0.0.1 on a port the
system picks, writes that port to FOLDER/port, and stores every POST it gets
as FOLDER/upload-N.txt, one line each for its path ("path P"), its form
fields ("field NAME=VALUE") and its file parts ("file NAME FILENAME"), with
each file part's bytes beside it as upload-N-<part>.bin. It answers 200 until FOLDER/stop appears or FOLDER
goes, and ends by itself after ten minutes in any case; FOLDER/port goes
when it ends.
"""

import email.parser
import email.policy
import http.server
import os
import ssl
import subprocess
import sys
import threading
import time

folder, host_name = sys.argv[1], sys.argv[2]


def run(*arguments):
    subprocess.run(["/usr/bin/openssl", *arguments], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates():
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write(f"subjectAltName=DNS:{host_name}\nbasicConstraints=CA:FALSE\n"
                  "extendedKeyUsage=serverAuth\n")
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Upload test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", "server.key", "-out", "server.csr", "-subj", f"/CN={host_name}")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    run("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der")


count = 0
count_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global count
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with count_lock:
            count += 1
            number = count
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
                    stored = f"upload-{number}-{name}.bin"
                    with open(os.path.join(folder, stored), "wb") as out:
                        out.write(data)
                    files[name] = {"filename": filename}
        lines = [f"path {self.path}"]
        lines += [f"field {name}={value}" for name, value in fields.items()]
        lines += [f"file {name} {entry['filename']}" for name, entry in files.items()]
        partial = os.path.join(folder, f"upload-{number}.txt.partial")
        with open(partial, "w", newline="\n") as out:
            out.write("\n".join(lines) + "\n")
        os.replace(partial, os.path.join(folder, f"upload-{number}.txt"))
        answer = b"report-" + str(number).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *arguments):
        pass


make_certificates()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
server.socket = context.wrap_socket(server.socket, server_side=True)
server.timeout = 0.2
with open(os.path.join(folder, "port.partial"), "w") as out:
    out.write(str(server.server_address[1]))
os.replace(os.path.join(folder, "port.partial"), os.path.join(folder, "port"))

# The folder going away ends the server too, so a test that removes it before
# the stop file is seen leaves nothing running; the port file goes last, which
# tells the test that the server has ended.
deadline = time.monotonic() + 600
while (os.path.isdir(folder) and not os.path.exists(os.path.join(folder, "stop"))
       and time.monotonic() < deadline):
    server.handle_request()
server.server_close()
try:
    os.remove(os.path.join(folder, "port"))
except OSError:
    pass
