#!/usr/bin/env python3
"""What the certificate listing must say about each certificate, read by the
openssl command alone (x509, asn1parse, verify -show_chain).

    listing_oracle.py [--chain CAFILE UNTRUSTED] CERT.pem...

Prints a JSON array with one object per certificate, in the listing's member
names. With --chain, "Chain" holds the display names of the issuers of each
link of the chain openssl builds (the root names itself).
"""
import json
import subprocess
import sys

NAME_OPTIONS = "multiline,-esc_msb,utf8"

# openssl's key usage texts and the listing's.
KEY_USAGE = {
    "Digital Signature": "Digital Signature",
    "Non Repudiation": "Non-Repudiation",
    "Key Encipherment": "Key Encipherment",
    "Data Encipherment": "Data Encipherment",
    "Key Agreement": "Key Agreement",
    "Certificate Sign": "Key Cert Sign",
    "CRL Sign": "Key CRL Sign",
    "Encipher Only": "Key Encipher Only",
    "Decipher Only": "Key Decipher Only",
}
PERSON_IDS = {"2.16.76.1.3.1", "2.16.76.1.3.5", "2.16.76.1.3.6"}
COMPANY_IDS = {"2.16.76.1.3.2", "2.16.76.1.3.3", "2.16.76.1.3.4", "2.16.76.1.3.7"}


def openssl(*args):
    return subprocess.run(["openssl", *args], check=True, capture_output=True).stdout.decode()


def name_entries(lines):
    """(field, value) pairs of a multiline name, in order."""
    entries = []
    for line in lines:
        if "=" in line:
            field, value = line.split("=", 1)
            entries.append((field.strip(), value.strip()))
    return entries


def display_name(entries):
    """The last common name, else the last unit, else the last organisation."""
    for field in ("commonName", "organizationalUnitName", "organizationName"):
        values = [v for f, v in entries if f == field]
        if values and values[-1]:
            return values[-1]
    return ""


def x509_sections(pem):
    text = openssl("x509", "-in", pem, "-noout", "-nameopt", NAME_OPTIONS, "-subject", "-issuer",
                   "-startdate", "-enddate", "-dateopt", "iso_8601", "-serial", "-fingerprint", "-sha1")
    sections, current = {}, None
    for line in text.splitlines():
        if not line.startswith(" ") and "=" in line:
            key, value = line.split("=", 1)
            current = key.strip()
            sections[current] = [value] if value else []
        elif current:
            sections[current].append(line)
    return sections


def extension_lines(pem, name):
    try:
        text = openssl("x509", "-in", pem, "-noout", "-ext", name)
    except subprocess.CalledProcessError:
        return []
    return [line.strip() for line in text.splitlines()[1:] if line.strip()]


def other_names(pem):
    """The otherName values of the subjectAltName, by identifier."""
    lines = openssl("asn1parse", "-in", pem).splitlines()
    offset = None
    for i, line in enumerate(lines):
        if line.endswith(":X509v3 Subject Alternative Name"):
            offset = lines[i + 1].split(":", 1)[0].strip()
    if offset is None:
        return {}
    san = openssl("asn1parse", "-in", pem, "-strparse", offset).splitlines()
    values = {}
    for i, line in enumerate(san):
        if "prim: OBJECT" in line:
            oid = line.rsplit(":", 1)[1]
            values[oid] = san[i + 2].split(":", 3)[3]
    return values


def dates(iso):
    """dd/mm/yyyy and dd/mm/yyyy hh:mm:ss of "yyyy-mm-dd hh:mm:ssZ"."""
    day, time = iso.rstrip("Z").split(" ")
    y, m, d = day.split("-")
    return f"{d}/{m}/{y}", f"{d}/{m}/{y} {time}"


def chain_names(pem, ca_file, untrusted):
    text = openssl("verify", "-no_check_time", "-show_chain", "-nameopt", NAME_OPTIONS, "-CAfile", ca_file,
                   "-untrusted", untrusted, pem)
    links = []
    for line in text.split("Chain:\n", 1)[1].splitlines():
        line = line.replace(" (untrusted)", "")
        if line.startswith("depth="):
            links.append([line.split(": ", 1)[1]])
        elif links:
            links[-1].append(line)
    subjects = [display_name(name_entries(link)) for link in links]
    # Each link's issuer is the next link's subject; the root issued itself.
    return subjects[1:] + subjects[-1:]


def describe(pem, chain):
    s = x509_sections(pem)
    subject, issuer = name_entries(s["subject"]), name_entries(s["issuer"])
    valid_from, valido_de = dates(s["notBefore"][0])
    valid_until, valido_ate = dates(s["notAfter"][0])
    fingerprint = s["sha1 Fingerprint"][0].lower().replace(":", " ")
    common_names = [v for f, v in subject if f == "commonName"]
    issued_to = common_names[0] if common_names else display_name(subject)
    entry = {
        "issuedTo": issued_to,
        "Alias": issued_to,
        "issuedBy": display_name(issuer),
        "EmitidoPor": display_name(issuer),
        "fingerprint": fingerprint,
        "validFrom": valid_from,
        "validUntil": valid_until,
        "ValidoDe": valido_de,
        "ValidoAte": valido_ate,
        "serialNumber": str(int(s["serial"][0], 16)),
    }
    usages = []
    for line in extension_lines(pem, "keyUsage"):
        usages += [KEY_USAGE[u.strip()] for u in line.split(",")]
    for line in extension_lines(pem, "extendedKeyUsage"):
        usages += [u.strip() for u in line.split(",")]
    if usages:
        entry["Keyusage"] = usages
    if chain:
        entry["Chain"] = chain_names(pem, *chain)
    emails = [part.strip()[len("email:"):] for line in extension_lines(pem, "subjectAltName")
              for part in line.split(",") if part.strip().startswith("email:")]
    subject_emails = [v for f, v in subject if f == "emailAddress"]
    entry["Email"] = (emails or subject_emails or [""])[0]
    kind = 0
    ids = other_names(pem)
    for oid in ids:
        kind = 1 if oid in PERSON_IDS else 2 if oid in COMPANY_IDS else kind
    entry["IsICP"] = kind != 0
    entry["TipoCertificado"] = kind
    if kind == 1:
        entry["CPF"] = ids["2.16.76.1.3.1"][8:19]
    elif kind == 2:
        entry["CPF"] = ids["2.16.76.1.3.4"][8:19]
        entry["CNPJ"] = ids["2.16.76.1.3.3"]
    icp_type = 0
    for line in extension_lines(pem, "certificatePolicies"):
        if line.startswith("Policy: ") and icp_type == 0:
            parts = line[len("Policy: "):].split(".")
            if parts[:5] == ["2", "16", "76", "1", "2"] and len(parts) > 5 and parts[5] in "1234":
                icp_type = int(parts[5])
    entry["OIDDiretiva"] = icp_type
    return entry


def main(argv):
    chain = None
    if argv[:1] == ["--chain"]:
        chain, argv = (argv[1], argv[2]), argv[3:]
    print(json.dumps([describe(pem, chain) for pem in argv], ensure_ascii=False))


if __name__ == "__main__":
    main(sys.argv[1:])
