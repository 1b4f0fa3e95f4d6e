#!/usr/bin/env bash
# Builds the Debian package from a built tree and runs Debian's checks on it
# (scripts/package-check: lintian, desktop-file-validate, appstreamcli).
# Skipped (exit 77) when those tools are missing.
#   tests/package_checks_test.sh BUILD_DIR
set -euo pipefail
build=$1
source_root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/marrowleaf-package-checks.XXXXXX")
trap 'rm -rf "$work"' EXIT
for tool in lintian desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "package checks: $tool is missing: skipped"; exit 77; }
done
if ! cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "package checks: cpack failed" >&2
  exit 1
fi
"$source_root/scripts/package-check" "$work"/out/*.deb
