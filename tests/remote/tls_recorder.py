#!/usr/bin/env python3
"""A TLS server that records what one client sends it, and answers nothing.

tls_recorder.py CERT KEY RECORD [MODE]

Prints its port on 127.0.0.1, takes one connection, and writes to RECORD the
outcome of the handshake on the first line ("handshake ok" or "handshake
failed: ...", followed by " with a client certificate" when the client sent
one, even if the handshake failed after it; "no connection" when none came
within ten seconds),
then every application byte it received, until the client hangs up or two
seconds pass without a byte. CERT may hold the server's chain after its own
certificate. Any certificate and key is served, however weak: refusing them
is the client's part. MODE:

  old        TLS 1.0 and 1.1 only, which a client of TLS 1.2 or later must refuse
  ask        asks for a client certificate, optional, from the test CA (ca.pem beside CERT)
  demand     demands one from the test CA, and ends the handshake with an alert otherwise
  no-cipher  TLS 1.2 with anonymous ciphers only, which no verifying client offers
  garbage    answers the client's hello with bytes that are no TLS, then stays silent
"""
import os
import socket
import ssl
import sys
import warnings

cert, key, record = sys.argv[1:4]
shown = []


def note_client_certificate(_connection, direction, _version, content_type, message_type, data):
    # An empty Certificate message is a few bytes; one with a certificate is hundreds.
    if (direction == "read" and content_type == ssl._TLSContentType.HANDSHAKE
            and message_type == ssl._TLSMessageType.CERTIFICATE and len(data) > 16):
        shown.append(True)


mode = sys.argv[4] if len(sys.argv) > 4 else ""
warnings.simplefilter("ignore", DeprecationWarning)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.set_ciphers("DEFAULT:@SECLEVEL=0")
context.load_cert_chain(cert, key)
if mode == "old":
    context.minimum_version = ssl.TLSVersion.TLSv1
    context.maximum_version = ssl.TLSVersion.TLSv1_1
elif mode in ("ask", "demand"):
    context.verify_mode = ssl.CERT_OPTIONAL if mode == "ask" else ssl.CERT_REQUIRED
    context.load_verify_locations(os.path.join(os.path.dirname(cert), "ca.pem"))
    # A client's Certificate message is noted as it arrives, even when the
    # handshake fails after it: what matters is whether the client showed it.
    context._msg_callback = note_client_certificate
elif mode == "no-cipher":
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    context.set_ciphers("aNULL:@SECLEVEL=0")
elif mode not in ("", "garbage"):
    sys.exit("unknown mode " + mode)
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)
# A client that never came leaves a record too, so that nobody waits for ever.
listener.settimeout(10)
try:
    connection, _ = listener.accept()
except OSError:
    with open(record, "wb") as out:
        out.write(b"no connection\n")
    sys.exit(0)
connection.settimeout(5)
received = b""
if mode == "garbage":
    connection.recv(4096)
    connection.sendall(b"this is no TLS record, and no alert either\r\n")
    outcome = b"handshake failed: answered with garbage"
    # Silent until the client gives up, as a confused server would be.
    try:
        while connection.recv(4096):
            pass
    except OSError:
        pass
else:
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
if shown:
    outcome += b" with a client certificate"
with open(record, "wb") as out:
    out.write(outcome + b"\n" + received)
