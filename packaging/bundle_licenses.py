"""Put the licence texts of the libraries that auditwheel copied into a wheel beside them.

A repaired wheel redistributes OpenBLAS, SuiteSparse, METIS and the GCC runtime
libraries in binary form, and their licences ask for their notices to travel
with them. auditwheel names the Debian package of every library it copied in
the wheel's SBOM (dist-info/sboms/auditwheel.cdx.json); Debian keeps each
package's copyright and licence text in /usr/share/doc/PACKAGE/copyright.
Each of those texts becomes dist-info/licenses/bundled/PACKAGE.copyright,
declared in METADATA as a License-File, and RECORD is written anew.

Usage: python bundle_licenses.py WHEEL [WHEEL ...]   (each wheel is rewritten in place)
"""

import base64
import hashlib
import json
import os
import sys
import tempfile
import zipfile
from pathlib import Path

DEBIAN_DOCS = Path("/usr/share/doc")
BUNDLED = "bundled"


def record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def bundled_packages(sbom: bytes) -> list[str]:
    components = json.loads(sbom).get("components", [])
    return sorted({c["name"] for c in components if c.get("purl", "").startswith("pkg:deb/")})


def with_license_files(metadata: str, names: list[str]) -> str:
    """METADATA with one License-File header per name; earlier bundled ones are dropped."""
    headers, separator, body = metadata.partition("\n\n")
    kept = [line for line in headers.split("\n") if not line.startswith(f"License-File: {BUNDLED}/")]
    kept += [f"License-File: {name}" for name in names]
    return "\n".join(kept) + separator + body


def rewrite(wheel: Path) -> list[str]:
    with zipfile.ZipFile(wheel) as source:
        entries = {info.filename: (info, source.read(info)) for info in source.infolist()}
    dist_info = next(name.split("/")[0] for name in entries if name.endswith(".dist-info/METADATA"))
    sbom_name = f"{dist_info}/sboms/auditwheel.cdx.json"
    if sbom_name not in entries:
        raise SystemExit(f"{wheel.name}: no {sbom_name}; run auditwheel repair first")
    packages = bundled_packages(entries[sbom_name][1])

    licenses = {}
    for package in packages:
        text = DEBIAN_DOCS / package / "copyright"
        if not text.is_file():
            raise SystemExit(f"{wheel.name}: no licence text for bundled package {package} at {text}")
        licenses[f"{BUNDLED}/{package}.copyright"] = text.read_bytes()

    bundled_prefix = f"{dist_info}/licenses/{BUNDLED}/"
    record_name = f"{dist_info}/RECORD"
    metadata_name = f"{dist_info}/METADATA"
    files = {name: data for name, (_, data) in entries.items()
             if not name.startswith(bundled_prefix) and name != record_name}
    files[metadata_name] = with_license_files(files[metadata_name].decode(), sorted(licenses)).encode()
    files.update({f"{dist_info}/licenses/{name}": data for name, data in licenses.items()})
    record = "".join(record_line(name, data) + "\n" for name, data in files.items() if not name.endswith("/"))
    files[record_name] = (record + f"{record_name},,\n").encode()

    stamp = entries[metadata_name][0].date_time
    handle, temporary = tempfile.mkstemp(dir=wheel.parent, suffix=".whl.partial")
    os.close(handle)
    try:
        with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as target:
            for name, data in files.items():
                original = entries.get(name, (None,))[0]
                info = zipfile.ZipInfo(name, original.date_time if original else stamp)
                info.external_attr = original.external_attr if original else 0o644 << 16
                info.compress_type = zipfile.ZIP_STORED if name.endswith("/") else zipfile.ZIP_DEFLATED
                target.writestr(info, data)
        os.chmod(temporary, wheel.stat().st_mode & 0o777)
        os.replace(temporary, wheel)
    except BaseException:
        os.unlink(temporary)
        raise
    return packages


def main(wheels: list[str]) -> None:
    if not wheels:
        raise SystemExit(__doc__)
    for wheel in wheels:
        packages = rewrite(Path(wheel))
        print(f"{Path(wheel).name}: licence texts of {', '.join(packages)}")


if __name__ == "__main__":
    main(sys.argv[1:])
