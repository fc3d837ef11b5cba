#!/usr/bin/env python3
"""Writes the certificates the TLS tests of remote ports use into FOLDER.

ca.pem            the test CA, which signs the rest unless said otherwise
other-ca.pem      a second CA, which the tests never trust
localhost.pem     server, subjectAltName DNS:localhost
ip.pem            server, subjectAltName IP:127.0.0.1
expired.pem       server for both, valid only in the past
stranger.pem      server for both, signed by the other CA
selfsigned.pem    server for both, its own issuer
client.pem        a client certificate
other-client.pem  a client certificate whose key is not client.key
encrypted.key     client.key's twin under a passphrase
open.key          client.key's twin that every user may read (0644)
garbage.pem       not PEM at all

Each certificate's key is NAME.key, mode 0600.

auth/ is ser2net's authdir: with clientauth it verifies a client against
auth/<the client's common name>/allowed_certs, a hashed folder, here holding
the test CA.
"""
import datetime
import ipaddress
import os
import shutil
import subprocess
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

FOLDER = sys.argv[1]
NOW = datetime.datetime.now(datetime.timezone.utc)
DAY = datetime.timedelta(days=1)


def write(name, data, mode=0o644):
    path = os.path.join(FOLDER, name)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "wb") as out:
        out.write(data)
    os.chmod(path, mode)


def key_pem(key, password=None):
    encryption = (serialization.BestAvailableEncryption(password) if password
                  else serialization.NoEncryption())
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, encryption)


def make(name, issuer=None, sans=(), ca=False, client=False, start=NOW - DAY, end=NOW + 30 * DAY):
    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "serialscf test " + name)])
    issuer_name, issuer_key = (issuer[0].subject, issuer[1]) if issuer else (subject, key)
    builder = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer_name)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(start).not_valid_after(end)
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if sans:
        builder = builder.add_extension(x509.SubjectAlternativeName(list(sans)), critical=False)
    if not ca:
        usage = ExtendedKeyUsageOID.CLIENT_AUTH if client else ExtendedKeyUsageOID.SERVER_AUTH
        builder = builder.add_extension(x509.ExtendedKeyUsage([usage]), critical=False)
    certificate = builder.sign(issuer_key, hashes.SHA256())
    write(name + ".pem", certificate.public_bytes(serialization.Encoding.PEM))
    write(name + ".key", key_pem(key), 0o600)
    return certificate, key


BOTH = (x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1")))

ca = make("ca", ca=True, start=NOW - 2 * DAY)
other_ca = make("other-ca", ca=True, start=NOW - 2 * DAY)
make("localhost", ca, sans=BOTH[:1])
make("ip", ca, sans=BOTH[1:])
make("expired", ca, sans=BOTH, start=NOW - 30 * DAY, end=NOW - DAY)
make("stranger", other_ca, sans=BOTH)
make("selfsigned", sans=BOTH)
client = make("client", ca, client=True)
make("other-client", ca, client=True)
write("encrypted.key", key_pem(client[1], b"not a real secret"), 0o600)
write("open.key", key_pem(client[1]), 0o644)
write("garbage.pem", b"this is no certificate\n")

allowed = os.path.join(FOLDER, "auth", "serialscf test client", "allowed_certs")
os.makedirs(allowed)
shutil.copy(os.path.join(FOLDER, "ca.pem"), allowed)
subprocess.run(["openssl", "rehash", allowed], check=True)
