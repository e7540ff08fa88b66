#!/usr/bin/env python3
"""A registry file that puts a certificate among the trusted root authorities
of the local machine, as Windows keeps them (a policy or certlm.msc would put
it there): the key is the certificate's SHA-1 thumbprint, its "Blob" the
certificate as a serialized store element (property 32, the encoded
certificate).

usage: windows_root_cert.py CERT.pem > root.reg   (then: regedit /S root.reg)
"""
import base64
import hashlib
import struct
import sys

pem = open(sys.argv[1]).read()
body = pem.split("-----BEGIN CERTIFICATE-----")[1].split("-----END CERTIFICATE-----")[0]
der = base64.b64decode("".join(body.split()))
blob = struct.pack("<III", 32, 1, len(der)) + der
thumb = hashlib.sha1(der).hexdigest().upper()
print("Windows Registry Editor Version 5.00\n")
print(f"[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\{thumb}]")
print('"Blob"=hex:' + ",".join(f"{b:02x}" for b in blob))
