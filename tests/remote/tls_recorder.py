#!/usr/bin/env python3
"""A TLS server that records what one client sends it, and answers nothing.

tls_recorder.py CERT KEY RECORD [old]

Prints its port on 127.0.0.1, takes one connection, and writes to RECORD the
outcome of the handshake ("handshake ok" or "handshake failed: ...") on the
first line, then every application byte it received, until the client hangs
up or two seconds pass without a byte. With "old" it offers TLS 1.0 and 1.1
only, which a client of TLS 1.2 or later must refuse.
"""
import socket
import ssl
import sys
import warnings

cert, key, record = sys.argv[1:4]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
if sys.argv[4:] == ["old"]:
    warnings.simplefilter("ignore", DeprecationWarning)
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    context.minimum_version = ssl.TLSVersion.TLSv1
    context.maximum_version = ssl.TLSVersion.TLSv1_1
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)
connection, _ = listener.accept()
connection.settimeout(5)
received = b""
try:
    tls = context.wrap_socket(connection, server_side=True)
    outcome = b"handshake ok"
    tls.settimeout(2)
    try:
        while True:
            chunk = tls.recv(4096)
            if not chunk:
                break
            received += chunk
    except (OSError, ssl.SSLError):
        pass
except (OSError, ssl.SSLError) as error:
    outcome = b"handshake failed: " + str(error).encode()
with open(record, "wb") as out:
    out.write(outcome + b"\n" + received)
