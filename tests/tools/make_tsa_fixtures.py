#!/usr/bin/env python3
"""Mints the RFC 3161 time-stamp tokens the native time-anchor tests verify.

A local PKI (roots, intermediates and time-stamping certificates, RSA and ECDSA) issues
tokens over one fixed anchored hash: most are built field by field with asn1crypto and
signed with the cryptography package, so that each variant (a missing extension, a wrong
OID, a path of five levels...) can be made on purpose; two are minted by `openssl ts
-reply`. Besides, two receipt contents (an action and a `completed` link) carry a token
over their own anchored hash, computed here with the rfc8785 and blake3 packages, so
that whole receipts can be verified with a trusted time. Everything is written to
tests/native/fixtures/tsa/ and committed; a few tokens also seed the fuzz corpus. Run
from the repository root with the project's virtualenv:

    .venv/bin/python tests/tools/make_tsa_fixtures.py

Keys are fresh on every run, so the files change; the tests' expectations do not.
"""

import base64
import datetime as dt
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import tempfile

import blake3
import rfc8785
from asn1crypto import algos, cms, core, keys, tsp, x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

ROOT = pathlib.Path(__file__).resolve().parents[2]
OUT = ROOT / "tests" / "native" / "fixtures" / "tsa"
CORPUS = ROOT / "tests" / "fuzz" / "corpus" / "tsa_token"

# The anchored hash every token stamps: the imprint is SHA-256 of its 32 raw bytes.
ANCHORED = "5d0a2b7c9e41f3a8b6c2d9e07f1a3b5c7d9e0f2a4b6c8d0e1f3a5b7c9d1e3f50"
IMPRINT = hashlib.sha256(bytes.fromhex(ANCHORED)).digest()
UTC = dt.timezone.utc
GEN = dt.datetime(2025, 3, 7, 9, 5, 0, tzinfo=UTC)
NOT_BEFORE = dt.datetime(2020, 1, 1, tzinfo=UTC)
NOT_AFTER = dt.datetime(2045, 12, 31, 23, 59, 59, tzinfo=UTC)

HASHES = {"sha1": hashes.SHA1, "sha256": hashes.SHA256, "sha384": hashes.SHA384, "sha512": hashes.SHA512}
SIG_HASH = {
    "sha1_rsa": "sha1", "sha256_rsa": "sha256", "sha384_rsa": "sha384", "sha512_rsa": "sha512",
    "sha256_ecdsa": "sha256", "sha384_ecdsa": "sha384", "sha512_ecdsa": "sha512",
}


class Party:
    """A key with its certificate (asn1crypto) once issued."""

    def __init__(self, name, key):
        self.name = name
        self.key = key
        self.cert = None

    @property
    def der(self):
        return self.cert.dump()


def rsa_key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def ec_key(curve):
    return ec.generate_private_key(curve())


def sign(key, data, hash_name):
    algorithm = HASHES[hash_name]()
    if isinstance(key, rsa.RSAPrivateKey):
        return key.sign(data, padding.PKCS1v15(), algorithm)
    return key.sign(data, ec.ECDSA(algorithm))


def name(common, printable=False):
    return x509.Name.build({"organization_name": "Ozra Tests", "common_name": common}, use_printable=printable)


def spki(key):
    der = key.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    return keys.PublicKeyInfo.load(der)


def ext(extn_id, value, critical=False):
    return {"extn_id": extn_id, "critical": critical, "extn_value": value}


def ca_extensions(key_usage=("key_cert_sign", "crl_sign")):
    out = [ext("basic_constraints", {"ca": True}, True)]
    if key_usage is not None:
        out.append(ext("key_usage", set(key_usage), True))
    return out


def tsa_extensions(purposes=("time_stamping",), critical=True):
    return [ext("key_usage", {"digital_signature"}, True), ext("extended_key_usage", list(purposes), critical)]


SERIAL = [1000]


def issue(subject, issuer, *, subject_name=None, issuer_name=None, extensions=None, sig="sha256_rsa",
          not_before=NOT_BEFORE, not_after=NOT_AFTER, version="v3", public_key_info=None):
    """Signs a certificate for `subject` with `issuer`'s key (issuer may be subject)."""
    SERIAL[0] += 1
    tbs = {
        "version": version,
        "serial_number": SERIAL[0],
        "signature": {"algorithm": sig},
        "issuer": issuer_name if issuer_name is not None else name(issuer.name),
        "validity": {"not_before": x509.Time({"utc_time": not_before}),
                     "not_after": x509.Time({"utc_time": not_after})},
        "subject": subject_name if subject_name is not None else name(subject.name),
        "subject_public_key_info": public_key_info if public_key_info is not None else spki(subject.key),
    }
    if extensions is not None:
        tbs["extensions"] = extensions
    tbs = x509.TbsCertificate(tbs)
    hash_name = SIG_HASH.get(sig, "sha256")
    signature = sign(issuer.key, tbs.dump(), hash_name)
    cert = x509.Certificate({"tbs_certificate": tbs, "signature_algorithm": {"algorithm": sig},
                             "signature_value": signature})
    subject.cert = x509.Certificate.load(cert.dump())
    return subject.cert


def issued(label, issuer, key=None, **options):
    """A new party (an RSA-2048 key unless one is given) with a certificate from `issuer`."""
    party = Party(label, key if key is not None else rsa_key())
    issue(party, issuer, **options)
    return party


# The contents of the anchored receipts. The operator key (seed 0, 1, ..., 31) is bound in
# already, since signing sets `agent_identity` and the anchored hash covers it; only
# `action_hash` and `time_anchor` lie outside that hash. The action's classification is the
# built-in taxonomy's (pinned in tests/test_taxonomy.py) for its one fact, DELETE.
OPERATOR_SEED = bytes(range(32))
BUILTIN_TAXONOMY_HASH = "3ee450b0543936d22db74b62b40e1a88c4092004ea30157b4e99f8e3773cc891"


def receipt_contents():
    operator = ed25519.Ed25519PrivateKey.from_private_bytes(OPERATOR_SEED).public_key()
    identity = base64.b64encode(operator.public_bytes(serialization.Encoding.Raw,
                                                      serialization.PublicFormat.Raw)).decode()
    policy = {"rule_id": "", "rule_display": "", "matched_conditions": [], "decision_path": "allow"}
    action = {
        "action_version": "ozra-action/2.0",
        "captured_at": "2025-03-07T09:04:58Z",
        "agent_identity": identity,
        "action": {"verb": "delete", "ert": {
            "observed_facts": {"method": "DELETE"}, "resource_class": "destructive_op", "effect": "destroy",
            "egress": "crosses_unknown", "observability": "wire", "taxonomy_hash": BUILTIN_TAXONOMY_HASH},
            "tool_name": "http", "target_host": "files.example", "workflow": "cleanup", "account": "acct-1",
            "fields": {"path": "/tmp/report.csv"}},
        "policy": policy,
        "trust_level": "L0",
        "action_hash": "",
        "session_id": "sess-anchored",
        "seq": 0,
    }
    completed = {
        "action_version": "ozra-action/2.0",
        "captured_at": "2025-03-07T09:04:59Z",
        "agent_identity": identity,
        "action": {"verb": "tool_call", "tool_name": "t", "workflow": "w", "account": "a", "fields": {}},
        "policy": policy,
        "trust_level": "L0",
        "action_hash": "",
        "session_id": "sess-anchored",
        "seq": 2,
        "prev_receipt_hash": "22" * 32,
        "kind": "completed",
    }
    return {"anchored_action": action, "anchored_completed": completed}


def anchored_hash(content):
    """BLAKE3 of the RFC 8785 bytes of the content without action_hash and time_anchor."""
    rest = {k: v for k, v in content.items() if k not in ("action_hash", "time_anchor")}
    return blake3.blake3(rfc8785.dumps(rest)).hexdigest()


def imprint_of(hex_hash):
    return hashlib.sha256(bytes.fromhex(hex_hash)).digest()


def tst_info(gen_time=GEN, imprint_alg="sha256", imprint=IMPRINT, extra=None):
    info = {
        "version": "v1",
        "policy": "1.3.6.1.4.1.99999.1",
        "message_imprint": {"hash_algorithm": {"algorithm": imprint_alg}, "hashed_message": imprint},
        "serial_number": 42,
        "gen_time": gen_time,
        "accuracy": {"seconds": 1},
    }
    if extra:
        info.update(extra)
    return tsp.TSTInfo(info)


def signer_info(signer, content, *, attrs="full", digest_alg="sha256", sig_alg=None, sid="issuer_serial",
                raw_signature=None, digest_override=None):
    cert = signer.cert
    is_rsa = isinstance(signer.key, rsa.RSAPrivateKey)
    if sig_alg is None:
        sig_alg = "sha256_rsa" if is_rsa else "sha256_ecdsa"
    if sid == "issuer_serial":
        identifier = cms.SignerIdentifier({"issuer_and_serial_number": {
            "issuer": cert.issuer, "serial_number": cert.serial_number}})
    elif sid == "unknown_serial":
        identifier = cms.SignerIdentifier({"issuer_and_serial_number": {
            "issuer": cert.issuer, "serial_number": cert.serial_number + 7}})
    else:
        identifier = cms.SignerIdentifier({"subject_key_identifier": hashlib.sha1(cert.dump()).digest()})
    digest_hash = digest_alg if digest_alg in HASHES else "sha256"
    digest = digest_override if digest_override is not None else hashlib.new(digest_hash, content).digest()
    signed_attrs = None
    if attrs != "none":
        items = []
        if attrs != "no_content_type":
            items.append({"type": "content_type", "values": ["tst_info"]})
        if attrs != "no_message_digest":
            items.append({"type": "message_digest", "values": [digest]})
        items.append({"type": "signing_certificate_v2", "values": [
            {"certs": [{"cert_hash": hashlib.sha256(cert.dump()).digest()}]}]})
        signed_attrs = cms.CMSAttributes(items)
    message = signed_attrs.dump() if signed_attrs is not None else content
    hash_name = SIG_HASH.get(sig_alg, digest_hash)
    signature = raw_signature if raw_signature is not None else sign(signer.key, message, hash_name)
    info = {
        "version": "v1",
        "sid": identifier,
        "digest_algorithm": {"algorithm": digest_alg},
        "signature_algorithm": {"algorithm": sig_alg},
        "signature": signature,
    }
    if signed_attrs is not None:
        info["signed_attrs"] = signed_attrs
    return cms.SignerInfo(info), message


def token(signer, certs, *, info=None, content_type="signed_data", econtent_type="tst_info", detached=False,
          signers_before=(), signers_after=(), certificates="plain", **signer_options):
    info = info if info is not None else tst_info()
    content = info.dump()
    first, _ = signer_info(signer, content, **signer_options)
    encap = {"content_type": econtent_type}
    if not detached:
        encap["content"] = core.ParsableOctetString(content)
    signed = {
        "version": "v3",
        "digest_algorithms": [{"algorithm": signer_options.get("digest_alg", "sha256")}],
        "encap_content_info": encap,
        "signer_infos": [*(s(content) for s in signers_before), first, *(s(content) for s in signers_after)],
    }
    if certificates == "plain":
        signed["certificates"] = [c for c in certs]
    elif certificates == "other_only":
        # An attribute-certificate choice ([2], v2AttrCert) is passed over as not X.509.
        signed["certificates"] = cms.CertificateSet.load(b"\x31\x04\xa2\x02\x30\x00")
    elif certificates == "empty":
        signed["certificates"] = []
    signed_data = cms.SignedData(signed)
    outer = cms.ContentInfo({"content_type": "signed_data", "content": signed_data})
    der = outer.dump()
    if content_type != "signed_data":
        # Same content under another content type OID: id-data (1.2.840.113549.1.7.1).
        signed_oid = core.ObjectIdentifier("1.2.840.113549.1.7.2").dump()
        der = der.replace(signed_oid, core.ObjectIdentifier("1.2.840.113549.1.7.1").dump(), 1)
    return der


def pem(der, label="CERTIFICATE"):
    import base64
    body = base64.encodebytes(der).decode().replace("\n", "")
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    return f"-----BEGIN {label}-----\n" + "\n".join(lines) + f"\n-----END {label}-----\n"


def openssl_token(tsa, chain, work, stem):
    key_path = work / f"{stem}.key"
    key_path.write_bytes(tsa.key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                               serialization.NoEncryption()))
    (work / f"{stem}.pem").write_text(pem(tsa.der))
    (work / f"{stem}_chain.pem").write_text("".join(pem(c.dump()) for c in chain))
    (work / "serial").write_text("01\n")
    config = work / "ts.cnf"
    config.write_text(
        "[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\n"
        f"serial = {work / 'serial'}\ndefault_policy = 1.3.6.1.4.1.99999.2\n"
        "digests = sha256\naccuracy = secs:1\nordering = no\ntsa_name = no\n"
        "ess_cert_id_alg = sha256\nsigner_digest = sha256\n")
    query = work / f"{stem}.tsq"
    subprocess.run(["openssl", "ts", "-query", "-digest", IMPRINT.hex(), "-sha256", "-cert", "-no_nonce",
                    "-out", str(query)], check=True, capture_output=True)
    out = work / f"{stem}.tok"
    subprocess.run(["openssl", "ts", "-reply", "-config", str(config), "-queryfile", str(query),
                    "-signer", str(work / f"{stem}.pem"), "-inkey", str(key_path),
                    "-chain", str(work / f"{stem}_chain.pem"), "-token_out", "-out", str(out)],
                   check=True, capture_output=True)
    der = out.read_bytes()
    info = cms.ContentInfo.load(der)["content"]["encap_content_info"]["content"].parsed
    gen_time = info["gen_time"].native.strftime("%Y-%m-%dT%H:%M:%SZ")
    return der, gen_time


def main():
    if OUT.exists():
        shutil.rmtree(OUT)
    OUT.mkdir(parents=True)
    files = {}

    def put(file_name, data):
        files[file_name] = data

    # Local PKI A (RSA) and B (ECDSA P-384 root).
    root_a = Party("Ozra Test Root A", rsa_key())
    issue(root_a, root_a, extensions=ca_extensions())
    root_a_old = Party("Ozra Test Root A", rsa_key())
    issue(root_a_old, root_a_old, extensions=ca_extensions(), not_before=dt.datetime(2015, 1, 1, tzinfo=UTC),
          not_after=dt.datetime(2021, 1, 1, tzinfo=UTC))
    root_b = Party("Ozra Test Root B", ec_key(ec.SECP384R1))
    issue(root_b, root_b, extensions=ca_extensions(), sig="sha384_ecdsa")
    put("root_a.der", root_a.der)
    put("root_a_expired.der", root_a_old.der)
    put("root_b.der", root_b.der)
    put("root_a.pem", pem(root_a.der).encode())

    inter = issued("Ozra Test Intermediate A", root_a, extensions=ca_extensions())
    tsa = issued("Ozra Test TSA RSA", inter, extensions=tsa_extensions())
    chain = [tsa.cert, inter.cert]
    untrusted = [inter.cert]

    put("rsa_sha256.tok", token(tsa, chain))
    # RSA with each SHA-2, by signature OID and through rsaEncryption plus the digest algorithm.
    for sig_alg, digest_alg, stem in [("sha384_rsa", "sha384", "rsa_sha384"), ("sha512_rsa", "sha512", "rsa_sha512"),
                                      ("sha384_rsa", "sha256", "rsa_sha384_digest_sha256"),
                                      ("rsassa_pkcs1v15", "sha256", "rsaenc_sha256"),
                                      ("rsassa_pkcs1v15", "sha384", "rsaenc_sha384"),
                                      ("rsassa_pkcs1v15", "sha512", "rsaenc_sha512")]:
        put(f"{stem}.tok", token(tsa, chain, sig_alg=sig_alg, digest_alg=digest_alg))

    # ECDSA: P-256 and P-384 keys under an RSA intermediate, with each digest.
    tsa_ec = {}
    for curve, label in [(ec.SECP256R1, "p256"), (ec.SECP384R1, "p384")]:
        party = Party(f"Ozra Test TSA {label}", ec_key(curve))
        issue(party, inter, extensions=tsa_extensions())
        tsa_ec[label] = party
        for digest in ["sha256", "sha384", "sha512"]:
            put(f"ecdsa_{label}_{digest}.tok", token(party, [party.cert, inter.cert], sig_alg=f"{digest}_ecdsa",
                                                        digest_alg=digest))
    # A P-256 time-stamping certificate signed with ecdsa-with-SHA256 by a P-384 root.
    tsa_b = Party("Ozra Test TSA B", ec_key(ec.SECP256R1))
    issue(tsa_b, root_b, extensions=tsa_extensions(), sig="sha256_ecdsa")
    put("ecdsa_under_p384_root.tok", token(tsa_b, [tsa_b.cert]))

    # SignerInfo and encapsulation variants.
    put("no_signed_attrs.tok", token(tsa, chain, attrs="none"))
    put("no_content_type_attr.tok", token(tsa, chain, attrs="no_content_type"))
    put("no_message_digest_attr.tok", token(tsa, chain, attrs="no_message_digest"))
    put("wrong_message_digest.tok", token(tsa, chain, digest_override=b"\x00" * 32))
    put("key_identifier_sid.tok", token(tsa, chain, sid="key_identifier"))
    put("unknown_signer.tok", token(tsa, chain, sid="unknown_serial"))
    put("fractional_gentime.tok", token(tsa, chain, info=tst_info(gen_time=GEN.replace(microsecond=500000))))
    put("sha1_imprint.tok", token(tsa, chain, info=tst_info(imprint_alg="sha1", imprint=hashlib.sha1(
        bytes.fromhex(ANCHORED)).digest())))
    put("sha512_imprint.tok", token(tsa, chain, info=tst_info(imprint_alg="sha512", imprint=hashlib.sha512(
        bytes.fromhex(ANCHORED)).digest())))
    put("hex_text_imprint.tok", token(tsa, chain, info=tst_info(imprint=hashlib.sha256(ANCHORED.encode()).digest())))
    put("wrong_econtent_type.tok", token(tsa, chain, econtent_type="data"))
    put("detached.tok", token(tsa, chain, detached=True))
    put("data_content_type.tok", token(tsa, chain, content_type="data"))
    put("no_certificates.tok", token(tsa, chain, certificates="none"))
    put("attribute_certificate_only.tok", token(tsa, chain, certificates="other_only"))
    put("empty_certificates.tok", token(tsa, chain, certificates="empty"))
    put("sha1_signature.tok", token(tsa, chain, sig_alg="sha1_rsa"))
    put("rsaenc_sha1_no_attrs.tok", token(tsa, chain, sig_alg="rsassa_pkcs1v15", digest_alg="sha1", attrs="none"))
    put("sha1_digest_with_attrs.tok", token(tsa, chain, digest_alg="sha1"))
    put("rsa_key_ecdsa_algorithm.tok", token(tsa, chain, sig_alg="sha256_ecdsa"))
    put("ec_key_rsa_algorithm.tok", token(tsa_ec["p256"], [tsa_ec["p256"].cert, inter.cert], sig_alg="sha256_rsa"))
    der_sig = tsa_ec["p256"].key.sign(signer_info(tsa_ec["p256"], tst_info().dump())[1], ec.ECDSA(hashes.SHA256()))
    r, s = decode_dss_signature(der_sig)
    put("ecdsa_raw_signature.tok", token(tsa_ec["p256"], [tsa_ec["p256"].cert, inter.cert],
                                         raw_signature=r.to_bytes(32, "big") + s.to_bytes(32, "big")))
    tampered = bytearray(token(tsa, chain))
    tampered[-1] ^= 0x01  # the last octet of the signature
    put("bad_signature.tok", bytes(tampered))

    # asn1crypto writes a SET OF in DER order (sorted by encoding): a bad signature of zero
    # octets sorts before the good SignerInfo, one of 0xFF octets after it.
    def bad_signer(fill):
        return lambda content: signer_info(tsa, content, raw_signature=bytes([fill]) * 256)[0]

    put("second_signer_valid.tok", token(tsa, chain, signers_before=[bad_signer(0x00)]))
    put("first_signer_valid.tok", token(tsa, chain, signers_after=[bad_signer(0xFF)]))
    put("no_signer_info.tok", cms.ContentInfo({"content_type": "signed_data", "content": cms.SignedData({
        "version": "v3", "digest_algorithms": [{"algorithm": "sha256"}],
        "encap_content_info": {"content_type": "tst_info", "content": core.ParsableOctetString(tst_info().dump())},
        "certificates": chain, "signer_infos": []})}).dump())

    # Extended key usage of the signer.
    def signer_with(stem, extensions, version="v3", **options):
        party = issued(f"Ozra Test TSA {stem}", inter, extensions=extensions, version=version)
        put(f"{stem}.tok", token(party, [party.cert, inter.cert], **options))

    signer_with("eku_absent_extensions", None, version="v1")
    signer_with("eku_missing", [ext("key_usage", {"digital_signature"}, True)])
    signer_with("eku_malformed", [x509.Extension.load(b"\x30\x0a\x06\x03\x55\x1d\x25\x04\x03\x02\x01\x05")])
    signer_with("eku_server_auth", tsa_extensions(purposes=("server_auth",)))
    signer_with("eku_with_others", tsa_extensions(purposes=("server_auth", "time_stamping", "code_signing"),
                                                  critical=False))

    # Giant RSA modulus in the signer's key: refused before any arithmetic.
    big = (1 << 19999) | int.from_bytes(os.urandom(2500), "big") % (1 << 19999) | 1
    big_spki = keys.PublicKeyInfo({"algorithm": {"algorithm": "rsa", "parameters": core.Null()},
                                   "public_key": keys.RSAPublicKey({"modulus": big, "public_exponent": 65537})})
    giant = Party("Ozra Test TSA giant", tsa.key)
    issue(giant, inter, extensions=tsa_extensions(), public_key_info=big_spki)
    put("giant_modulus.tok", token(giant, [giant.cert, inter.cert]))

    # Paths: four levels verify, five exceed the depth.
    levels = []
    parent = root_a
    for i in range(1, 5):
        level = issued(f"Ozra Test Level {i}", parent, extensions=ca_extensions())
        levels.append(level)
        parent = level
    tsa4 = issued("Ozra Test TSA depth 4", levels[2], extensions=tsa_extensions())
    put("path_depth4.tok", token(tsa4, [tsa4.cert] + [l.cert for l in levels[:3]]))
    tsa5 = issued("Ozra Test TSA depth 5", levels[3], extensions=tsa_extensions())
    put("path_depth5.tok", token(tsa5, [tsa5.cert] + [l.cert for l in levels]))
    untrusted += [l.cert for l in levels]

    # Validity at genTime.
    old = issued("Ozra Test Intermediate expired", root_a, extensions=ca_extensions(),
                 not_after=dt.datetime(2024, 12, 31, tzinfo=UTC))
    tsa_old = issued("Ozra Test TSA under expired", old, extensions=tsa_extensions())
    put("expired_intermediate.tok", token(tsa_old, [tsa_old.cert, old.cert]))
    untrusted.append(old.cert)
    for stem, bounds in [("tsa_not_yet_valid", {"not_before": GEN + dt.timedelta(seconds=1)}),
                         ("tsa_expired", {"not_after": GEN - dt.timedelta(seconds=1)}),
                         ("gentime_at_not_before", {"not_before": GEN}),
                         ("gentime_at_not_after", {"not_after": GEN})]:
        party = issued(f"Ozra Test TSA {stem}", inter, extensions=tsa_extensions(), **bounds)
        put(f"{stem}.tok", token(party, [party.cert, inter.cert]))

    # A cycle: two certificate authorities that issued each other.
    c1 = Party("Ozra Test Cycle 1", rsa_key())
    c2 = Party("Ozra Test Cycle 2", rsa_key())
    issue(c1, c2, extensions=ca_extensions())
    issue(c2, c1, extensions=ca_extensions())
    tsa_cycle = issued("Ozra Test TSA cycle", c1, extensions=tsa_extensions())
    put("cycle.tok", token(tsa_cycle, [tsa_cycle.cert, c1.cert, c2.cert]))

    # Issuers that are not certificate authorities.
    ee = issued("Ozra Test Server", root_a, extensions=tsa_extensions(purposes=("server_auth",)))
    tsa_ee = issued("Ozra Test TSA under server", ee, extensions=tsa_extensions())
    put("ee_issuer.tok", token(tsa_ee, [tsa_ee.cert, ee.cert]))
    untrusted.append(ee.cert)
    no_sign = issued("Ozra Test CA without keyCertSign", root_a,
                     extensions=ca_extensions(key_usage=("digital_signature",)))
    tsa_ns = issued("Ozra Test TSA under no keyCertSign", no_sign, extensions=tsa_extensions())
    put("ca_without_key_cert_sign.tok", token(tsa_ns, [tsa_ns.cert, no_sign.cert]))
    untrusted.append(no_sign.cert)

    # Self-issued, not by a root; a decoy issuer before the real one; names that differ only
    # in string type or letter case; certificate signatures the walk cannot accept.
    self_issued = Party("Ozra Test TSA self-issued", rsa_key())
    issue(self_issued, self_issued, extensions=tsa_extensions())
    put("self_issued.tok", token(self_issued, [self_issued.cert]))
    decoy = issued("Ozra Test Intermediate A", root_a, extensions=ca_extensions())
    put("decoy_issuer_first.tok", token(tsa, [tsa.cert, decoy.cert, inter.cert]))
    for stem, issuer_name in [("issuer_printable_string", name(inter.name, printable=True)),
                              ("issuer_other_case", name(inter.name.lower()))]:
        party = issued(f"Ozra Test TSA {stem}", inter, issuer_name=issuer_name, extensions=tsa_extensions())
        put(f"{stem}.tok", token(party, [party.cert, inter.cert]))
    for stem, sig in [("cert_sha1_signature", "sha1_rsa"), ("cert_rsaencryption_signature", "rsassa_pkcs1v15")]:
        party = issued(f"Ozra Test TSA {stem}", root_a, extensions=tsa_extensions(), sig=sig)
        put(f"{stem}.tok", token(party, [party.cert]))

    # Under the real roots: a certificate naming a pinned root as issuer, not signed by it.
    digicert = x509.Certificate.load((ROOT / "data" / "tsa" / "DigiCert_Assured_ID_Root_CA.der").read_bytes())
    fake = Party("Ozra Test TSA claiming a pinned root", rsa_key())
    issue(fake, root_a, issuer_name=digicert.subject, extensions=tsa_extensions(),
          not_before=dt.datetime(2000, 1, 1, tzinfo=UTC))
    put("claims_pinned_root.tok", token(fake, [fake.cert]))
    put("claims_pinned_root_2005.tok", token(fake, [fake.cert], info=tst_info(
        gen_time=dt.datetime(2005, 1, 1, tzinfo=UTC))))

    # Minted by openssl itself.
    with tempfile.TemporaryDirectory() as work_dir:
        work = pathlib.Path(work_dir)
        for party, stem in [(tsa, "openssl_rsa"), (tsa_ec["p256"], "openssl_p256")]:
            der, gen_time = openssl_token(party, [inter.cert], work, stem)
            put(f"{stem}.tok", der)
            put(f"{stem}.gentime", gen_time.encode())

    # Receipt contents anchored by the RSA-2048 time-stamping key, each over its own hash.
    for stem, content in receipt_contents().items():
        hex_hash = anchored_hash(content)
        der = token(tsa, chain, info=tst_info(imprint=imprint_of(hex_hash)))
        content["time_anchor"] = {"kind": "rfc3161", "token_b64": base64.b64encode(der).decode(),
                                  "tsa": "Ozra Test TSA RSA", "anchored_hash": hex_hash}
        put(f"{stem}.json", json.dumps(content, indent=2).encode() + b"\n")

    put("untrusted.pem", "".join(pem(c.dump()) for c in untrusted).encode())
    put("anchored_hash.txt", ANCHORED.encode())
    for file_name, data in sorted(files.items()):
        (OUT / file_name).write_bytes(data)

    if CORPUS.exists():
        shutil.rmtree(CORPUS)
    CORPUS.mkdir(parents=True)
    for stem in ["rsa_sha256", "ecdsa_p384_sha512", "no_signed_attrs", "path_depth4", "openssl_rsa",
                 "key_identifier_sid", "cycle"]:
        (CORPUS / f"{stem}.tok").write_bytes(files[f"{stem}.tok"])
    print(f"wrote {len(files)} files to {OUT.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
