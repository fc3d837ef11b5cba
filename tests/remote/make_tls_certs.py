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

For the policy's table (tls_cases.txt), each a server for localhost signed by
the test CA unless said otherwise:
cn-only           no subjectAltName, its common name "localhost"
partial-wildcard  DNS:1*.0.1 (127.0.1 is a name of digits, resolved to 127.0.0.1)
wildcard          DNS:*.0.1
one-label-wildcard  DNS:*.1
dns-address       DNS:127.0.0.1 and no IP entry
client-usage      extendedKeyUsage clientAuth only
no-usage          no extendedKeyUsage at all
sha1              signed with RSA over SHA-1, by rsa-ca (a CA of RSA 2048)
md5               signed with RSA over MD5, by rsa-ca
under-sha1-root   signed by sha1-root, a CA that signs itself over SHA-1
rsa1024           an RSA key of 1024 bits
ec224             signed by ec224-intermediate, whose key is EC P-224
expired-ca        a CA valid only in the past; under-expired-ca is signed by it
expired-selfsigned  for both, its own issuer, valid only in the past
not-yet-valid     valid from tomorrow
chained           signed by intermediate (a CA signed by the test CA)
chained-whole     chained's certificate with its whole chain up to the test CA
stranger-client   a client certificate of the test client's name from the other CA
broken-among-ca.pem  the test CA, a broken PEM block, the test CA again
group.key         client.key's twin that its group may read (0640)

A server's NAME.pem holds its chain after it, as a server sends it.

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
from cryptography.hazmat.primitives.asymmetric import ec, rsa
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


def make(name, issuer=None, sans=(), ca=False, client=False, start=NOW - DAY, end=NOW + 30 * DAY,
         common_name=None, usage=True, key=None, chain=()):
    key = key or ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name or "serialscf test " + name)])
    issuer_name, issuer_key = (issuer[0].subject, issuer[1]) if issuer else (subject, key)
    builder = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer_name)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(start).not_valid_after(end)
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if sans:
        builder = builder.add_extension(x509.SubjectAlternativeName(list(sans)), critical=False)
    if not ca and usage:
        oid = ExtendedKeyUsageOID.CLIENT_AUTH if client else ExtendedKeyUsageOID.SERVER_AUTH
        builder = builder.add_extension(x509.ExtendedKeyUsage([oid]), critical=False)
    certificate = builder.sign(issuer_key, hashes.SHA256())
    pem = certificate.public_bytes(serialization.Encoding.PEM)
    write(name + ".pem", pem + b"".join(link[0].public_bytes(serialization.Encoding.PEM) for link in chain))
    write(name + ".key", key_pem(key), 0o600)
    return certificate, key


def make_weak(name, issuer, digest, key):
    """A server for localhost signed over MD5 or SHA-1, which this library's
    own toolkit no longer signs with: the openssl command does."""
    path = lambda suffix: os.path.join(FOLDER, name + suffix)
    write(name + ".key", key_pem(key), 0o600)
    write(name + ".ext", b"subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n")
    subprocess.run(["openssl", "req", "-new", "-key", path(".key"), "-subj", "/CN=serialscf test " + name,
                    "-out", path(".csr")], check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-req", "-in", path(".csr"), "-CA", os.path.join(FOLDER, issuer + ".pem"),
                    "-CAkey", os.path.join(FOLDER, issuer + ".key"), "-set_serial", "7", "-days", "30",
                    "-" + digest, "-extfile", path(".ext"), "-out", path(".pem")], check=True, capture_output=True)


def make_sha1_root(name, key):
    """A CA that signs itself over SHA-1, as many a root of a system's store does."""
    write(name + ".key", key_pem(key), 0o600)
    subprocess.run(["openssl", "req", "-x509", "-new", "-key", os.path.join(FOLDER, name + ".key"), "-sha1",
                    "-days", "30", "-subj", "/CN=serialscf test " + name, "-addext",
                    "basicConstraints=critical,CA:TRUE", "-out", os.path.join(FOLDER, name + ".pem")],
                   check=True, capture_output=True)


def load(name):
    """A certificate and key this script wrote, to sign with."""
    with open(os.path.join(FOLDER, name + ".pem"), "rb") as pem, open(os.path.join(FOLDER, name + ".key"), "rb") as key:
        return x509.load_pem_x509_certificate(pem.read()), serialization.load_pem_private_key(key.read(), None)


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

LOCALHOST = BOTH[:1]
DIGITS = lambda name: (x509.DNSName(name),)
make("cn-only", ca, common_name="localhost")
make("partial-wildcard", ca, sans=DIGITS("1*.0.1"))
make("wildcard", ca, sans=DIGITS("*.0.1"))
make("one-label-wildcard", ca, sans=DIGITS("*.1"))
make("dns-address", ca, sans=DIGITS("127.0.0.1"))
make("client-usage", ca, sans=LOCALHOST, client=True)
make("no-usage", ca, sans=LOCALHOST, usage=False)
make("rsa-ca", ca=True, start=NOW - 2 * DAY, key=rsa.generate_private_key(65537, 2048))
make_weak("sha1", "rsa-ca", "sha1", rsa.generate_private_key(65537, 2048))
make_weak("md5", "rsa-ca", "md5", rsa.generate_private_key(65537, 2048))
make_sha1_root("sha1-root", rsa.generate_private_key(65537, 2048))
make("under-sha1-root", load("sha1-root"), sans=LOCALHOST)
make("rsa1024", ca, sans=LOCALHOST, key=rsa.generate_private_key(65537, 1024))
ec224_intermediate = make("ec224-intermediate", ca, ca=True, key=ec.generate_private_key(ec.SECP224R1()))
make("ec224", ec224_intermediate, sans=LOCALHOST, chain=[ec224_intermediate])
expired_ca = make("expired-ca", ca=True, start=NOW - 30 * DAY, end=NOW - DAY)
make("under-expired-ca", expired_ca, sans=LOCALHOST)
make("expired-selfsigned", sans=BOTH, start=NOW - 30 * DAY, end=NOW - DAY)
make("not-yet-valid", ca, sans=LOCALHOST, start=NOW + DAY)
intermediate = make("intermediate", ca, ca=True)
chained = make("chained", intermediate, sans=LOCALHOST, chain=[intermediate])
make("chained-whole", intermediate, sans=LOCALHOST, key=chained[1], chain=[intermediate, ca])
make("stranger-client", other_ca, client=True, common_name="serialscf test client")
with open(os.path.join(FOLDER, "ca.pem"), "rb") as good:
    ca_pem = good.read()
write("broken-among-ca.pem", ca_pem + b"-----BEGIN CERTIFICATE-----\nbroken!\n-----END CERTIFICATE-----\n" + ca_pem)
write("group.key", key_pem(client[1]), 0o640)

allowed = os.path.join(FOLDER, "auth", "serialscf test client", "allowed_certs")
os.makedirs(allowed)
shutil.copy(os.path.join(FOLDER, "ca.pem"), allowed)
subprocess.run(["openssl", "rehash", allowed], check=True)
