#!/usr/bin/env bash
# Installs a repaired wheel where none of the libraries it links exist and checks that it works:
# a minimal Debian root of the host's release with python3 and python3-venv only (nothing of
# OpenBLAS, SuiteSparse or METIS, which is asserted), a virtual environment in it, then
# `pip install fenwold-...whl` (NumPy and SciPy come from PyPI as its dependencies) and
# packaging/wheel_smoke.py: the README example, a 3-D Laplacian 20^3 with every ordering,
# and where the loaded libraries come from.
#
#   packaging/check_self_contained.sh [DIST_DIR]      (as root; DIST_DIR defaults to dist/)
#
# The root is made with debootstrap once per release and machine and kept as a tarball in
# ~/.cache/fenwold/; each run unpacks a fresh copy into a temporary folder. NumPy and SciPy are
# downloaded anew each time (seconds). /proc is mounted in a private mount namespace, so the
# mount disappears with it whatever happens to this script.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
SOURCE=$(dirname "$HERE")
DIST=$(cd "${1:-$SOURCE/dist}" && pwd)
CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/fenwold
# What the wheel carries must be absent from the root, or the check would prove nothing.
FORBIDDEN_PACKAGES='blas|lapack|suitesparse|libamd|libcolamd|metis|gfortran|quadmath'
FORBIDDEN_LIBRARIES='libopenblas|libblas|liblapack|libamd|libcolamd|libsuitesparseconfig|libmetis|libgfortran|libquadmath'

log() { printf '== %s\n' "$*"; }
fail() { printf 'self-containment check: %s\n' "$*" >&2; exit 1; }

host_release() { (. /etc/os-release && echo "${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}"); }

# The archive the host's apt installs its release from, so the root comes from the same place
# (empty: debootstrap's default).
host_mirror() {
  local release=$1
  {
    sed -E 's/\[[^]]*\]//' /etc/apt/sources.list 2>/dev/null | awk -v r="$release" '$1 == "deb" && $3 == r { print $2 }'
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
      awk -v r="$release" '/^URIs:/ { uri = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == r) print uri }'
  } | head -n 1
}

# Reports on stderr: root_tarball's standard output is the path it prints.
ensure_debootstrap() {
  [ -x /usr/sbin/debootstrap ] && return
  log "installing debootstrap" >&2
  apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
}

# Refuses to delete a folder that still has something mounted below it.
remove_tree() {
  local dir=$1
  if awk -v d="$dir/" 'index($5 "/", d) == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    echo "still mounted below $dir: left in place" >&2
    return 1
  fi
  rm -rf "$dir"
}

# Prints the cached tarball of the minimal root, making it first when missing.
root_tarball() {
  local release=$1 tarball work mirror
  tarball=$CACHE/debian-$release-$(dpkg --print-architecture)-minbase-python3.tar.gz
  if [ ! -s "$tarball" ]; then
    ensure_debootstrap
    mkdir -p "$CACHE"
    work=$(mktemp -d /tmp/fenwold-debootstrap.XXXXXX)
    mirror=$(host_mirror "$release")
    log "debootstrap: minimal $release root with python3 and python3-venv (kept in $tarball)" >&2
    if ! unshare --mount --propagation private -- debootstrap --variant=minbase --include=python3,python3-venv \
        "$release" "$work/root" ${mirror:+"$mirror"} >"$work/debootstrap.log" 2>&1; then
      tail -n 30 "$work/debootstrap.log" >&2
      remove_tree "$work"
      fail "debootstrap failed"
    fi
    # The downloaded packages and apt's lists serve no purpose in there: half the size without them.
    find "$work/root/var/cache/apt/archives" "$work/root/var/lib/apt/lists" -maxdepth 1 -type f -delete
    tar -C "$work/root" --numeric-owner -czf "$tarball.partial" . && mv "$tarball.partial" "$tarball"
    remove_tree "$work"
  fi
  echo "$tarball"
}

# The commands run inside the root: the venv, the wheel with its dependencies, the checks.
INSIDE='set -eu
cd /check
python3 -m venv /opt/venv
/opt/venv/bin/python -m pip install -q "/check/$1"
/opt/venv/bin/python -m pip list --format=freeze | grep -iE "^(fenwold|numpy|scipy)=="
/opt/venv/bin/python wheel_smoke.py README.md "$2"'

main() {
  [ "$(id -u)" = 0 ] || fail "needs root (debootstrap, chroot, mounts)"
  local started=$SECONDS release tarball work root tag wheels version found cached=cached
  release=$(host_release)
  [ -s "$CACHE/debian-$release-$(dpkg --print-architecture)-minbase-python3.tar.gz" ] || cached=new
  tarball=$(root_tarball "$release")
  work=$(mktemp -d /tmp/fenwold-wheel-check.XXXXXX)
  trap 'remove_tree "'"$work"'"' EXIT
  trap 'exit 130' INT TERM
  root=$work/root
  mkdir -p "$root"
  tar -C "$root" --numeric-owner -xzf "$tarball"

  found=$(chroot "$root" dpkg-query -W -f='${Package}\n' | grep -E "$FORBIDDEN_PACKAGES" || true)
  [ -z "$found" ] || fail "the root has packages it must not have: $found"
  found=$(chroot "$root" /sbin/ldconfig -p | grep -E "$FORBIDDEN_LIBRARIES" || true)
  [ -z "$found" ] || fail "the root's linker finds libraries it must not have: $found"

  tag=$(chroot "$root" python3 -c 'import sys; print("cp%d%d" % sys.version_info[:2])')
  wheels=("$DIST"/fenwold-*-"$tag"-"$tag"-manylinux*.whl)
  [ -e "${wheels[0]}" ] || fail "no $tag wheel in $DIST for the root's python3 (./dev.sh wheel builds one)"
  [ ${#wheels[@]} = 1 ] || fail "several $tag wheels in $DIST: ${wheels[*]}"
  version=$(sed -n 's/^version = "\(.*\)"/\1/p' "$SOURCE/pyproject.toml" | head -n 1)
  log "checking $(basename "${wheels[0]}") on a bare Debian $release root ($(chroot "$root" python3 --version))"

  mkdir -p "$root/check"
  cp "${wheels[0]}" "$HERE/wheel_smoke.py" "$SOURCE/bench/problems.py" "$SOURCE/bench/accuracy.py" \
     "$SOURCE/README.md" "$root/check/"
  # Name resolution and the host's certificate authorities, for pip to reach PyPI from in there.
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  local bundle
  for bundle in /etc/ssl/certs/ca-certificates.crt ${PIP_CERT:+"$PIP_CERT"}; do
    [ -s "$bundle" ] || continue
    mkdir -p "$root$(dirname "$bundle")"
    cp -L "$bundle" "$root$bundle"
  done
  unshare --mount --propagation private -- /bin/sh -c '
    set -e
    mount -t proc proc "$1/proc"
    exec chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
      PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore ${PIP_CERT:+PIP_CERT="$PIP_CERT"} \
      /bin/sh -c "$2" sh "$3" "$4"
  ' sh "$root" "$INSIDE" "$(basename "${wheels[0]}")" "$version"
  log "self-containment check passed in $((SECONDS - started)) s (root: $cached)"
}

main "$@"
