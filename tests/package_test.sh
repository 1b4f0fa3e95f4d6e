#!/usr/bin/env bash
# Builds the Debian package from a built tree, unpacks it into a temporary
# root with dpkg -x, checks its files and dependencies, and runs the terminal
# front end from it.
#   tests/package_test.sh BUILD_DIR WITH_WINDOW(ON|OFF) VERSION
set -euo pipefail

build=$1
with_window=$2
version=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/marrowleaf-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || fail "$tool is missing (install dpkg-dev)"
done

if ! cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack failed"
fi
debs=("$work"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}

# Control fields: name, version, and dependencies found by dpkg-shlibdeps.
[[ $(dpkg-deb -f "$deb" Package) == marrowleaf ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libcurl4 libicu72 libzip4 libxml2 libpcre2-16-0; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
[[ $depends == *ca-certificates* ]] || fail "Depends lacks ca-certificates: $depends"
if [[ $with_window == ON ]]; then
  [[ $depends == *libqt6widgets6* ]] || fail "Depends lacks Qt: $depends"
  [[ $depends == *qt6-qpa-plugins* ]] || fail "Depends lacks the Qt platform plugin: $depends"
  recommends=$(dpkg-deb -f "$deb" Recommends)
  for package in qt6-translations-l10n fonts-wqy-microhei; do
    [[ $recommends == *"$package"* ]] || fail "Recommends lacks $package: $recommends"
  done
  metainfo=$(dpkg-deb -c "$deb" | grep -o 'usr/share/metainfo/.*\.metainfo\.xml' || true)
  [[ -n $metainfo ]] || fail "no AppStream metainfo in the package"
fi

root="$work/root"
dpkg -x "$deb" "$root"
expected=(usr/bin/marrowleaf-cli usr/share/man/man1/marrowleaf-cli.1.gz
          usr/share/doc/marrowleaf/copyright usr/share/doc/marrowleaf/changelog.gz
          usr/share/bash-completion/completions/marrowleaf-cli)
if [[ $with_window == ON ]]; then
  expected+=(usr/bin/marrowleaf usr/share/man/man1/marrowleaf.1.gz
             usr/share/applications/marrowleaf.desktop
             usr/share/icons/hicolor/128x128/apps/marrowleaf.png)
fi
for file in "${expected[@]}"; do
  [[ -f $root/$file ]] || fail "missing /$file; the package holds: $(cd "$root" && find . -type f)"
done
[[ -x $root/usr/bin/marrowleaf-cli ]] || fail "marrowleaf-cli is not executable"
gzip -t "$root/usr/share/man/man1/marrowleaf-cli.1.gz" || fail "manual page is not gzip"
zcat "$root/usr/share/man/man1/marrowleaf-cli.1.gz" | grep -q '^\.TH MARROWLEAF\\-CLI 1' ||
  fail "manual page has no .TH line"
zcat "$root/usr/share/doc/marrowleaf/changelog.gz" | head -n 1 | grep -q "^marrowleaf ($version) " ||
  fail "the changelog's newest entry is not version $version"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$root/usr/share/doc/marrowleaf/copyright" || fail "copyright is not in the machine-readable format"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ $maintainer == *@* && $maintainer != *localhost* ]] || fail "Maintainer: $maintainer"
if [[ $with_window == ON ]]; then
  grep -q '^Exec=marrowleaf' "$root/usr/share/applications/marrowleaf.desktop" ||
    fail "desktop entry does not start marrowleaf"
  [[ $(file -b --mime-type "$root/usr/share/icons/hicolor/128x128/apps/marrowleaf.png") == image/png ]] ||
    fail "icon is not a PNG"
fi

# The unpacked program runs on the system's libraries.
out=$("$root/usr/bin/marrowleaf-cli" --version) || fail "marrowleaf-cli --version failed"
[[ $out == "marrowleaf-cli $version" ]] || fail "--version printed: $out"
echo "package test: $(basename "$deb") ok ($(du -k "$deb" | cut -f1) KiB)"
