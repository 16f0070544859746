"""A TLS server on loopback that answers every request the way a reverse proxy
does when the gateway behind it is stopped or too slow: a chosen status (502,
504) with an HTML page. Its certificate comes from a CA made for it with the
openssl tool, so the app trusts it exactly as it trusts the demo gateway.

Requests to a held path wait until `release` (bounded), so that a test can
look at the page while a request is in flight."""

from __future__ import annotations

import http
import http.server
import ssl
import subprocess
import threading
from pathlib import Path

HOLD_LIMIT = 30.0


def _make_certificates(folder: Path) -> tuple[Path, Path, Path]:
    folder.mkdir(parents=True, exist_ok=True)
    ca_key, ca_file = folder / "ca.key", folder / "ca.pem"
    key, csr, certificate = folder / "leaf.key", folder / "leaf.csr", folder / "leaf.pem"
    extensions = folder / "leaf.ext"
    extensions.write_text(
        "basicConstraints=critical,CA:FALSE\n"
        "keyUsage=critical,digitalSignature\n"
        "extendedKeyUsage=serverAuth\n"
        "subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    for command in (
        ["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca_file, "-days", "2",
         "-subj", "/O=Tamzo tests/CN=Proxy CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
        ["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/O=Tamzo tests/CN=localhost"],
        ["openssl", "x509", "-req", "-in", csr, "-CA", ca_file, "-CAkey", ca_key, "-CAcreateserial",
         "-out", certificate, "-days", "2", "-extfile", extensions],
    ):
        subprocess.run([str(part) for part in command], check=True, capture_output=True, timeout=30)
    return ca_file, certificate, key


class DownGateway:
    """`status` is what every request gets; `hold(path)` makes requests whose
    path ends with `path` wait for `release()`; `entered` is set once a held
    request has arrived."""

    def __init__(self, folder: Path, status: int = 502):
        self.ca_file, certificate, key = _make_certificates(folder)
        self.status = status
        self.requests: list[str] = []
        self._held = ""
        self._released = threading.Event()
        self.entered = threading.Event()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _answer(self) -> None:
                length = int(self.headers.get("content-length") or 0)
                if length:
                    self.rfile.read(length)
                owner.requests.append(self.path)
                if owner._held and self.path.endswith(owner._held):
                    owner.entered.set()
                    owner._released.wait(HOLD_LIMIT)
                title = f"{owner.status} {http.HTTPStatus(owner.status).phrase}"
                body = (f"<html><head><title>{title}</title></head>"
                        f"<body><center><h1>{title}</h1></center><hr><center>nginx</center></body></html>\n").encode()
                self.send_response(owner.status)
                self.send_header("content-type", "text/html")
                self.send_header("content-length", str(len(body)))
                self.send_header("connection", "close")
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = _answer

            def log_message(self, *arguments) -> None:
                pass

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self.origin = f"https://localhost:{self._server.server_address[1]}"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def hold(self, path: str) -> None:
        self._released.clear()
        self.entered.clear()
        self._held = path

    def release(self) -> None:
        self._held = ""
        self._released.set()

    def stop(self) -> None:
        self.release()
        self._server.shutdown()
        self._server.server_close()
