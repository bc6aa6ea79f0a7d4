#!/usr/bin/env bash
# The Debian package as cpack builds it from this build: its name and fields, the programs side by
# side with the marker, the desktop entry, and a program that answers from the unpacked folder.
# Usage: package_test.sh <build folder>
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/harvelin_*.deb)
fail() { echo "package_test: $*" >&2; exit 1; }
[[ $(dpkg-deb -f "$deb" Package) == harvelin ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == 1.0.3 ]] || fail "version"
dpkg-deb -f "$deb" Depends | grep -q libwebkit2gtk-4.1 || fail "no library dependencies"
dpkg-deb -f "$deb" Depends | grep -q "fonts-wqy-microhei | fonts-noto-cjk" ||
  fail "no font for the Chinese, Japanese and Korean language names"
dpkg-deb -x "$deb" "$work/root"
dir=$work/root/usr/lib/harvelin
for p in hvsession hvhostd hvdesk hvlogin hvupdate; do
  [[ -x $dir/$p ]] || fail "$p missing"
  [[ $("$dir/$p" --hvversion) == "$p "* ]] || fail "$p does not answer --hvversion"
done
[[ -f $dir/.package-managed ]] || fail "no .package-managed marker"
[[ -f $work/root/usr/share/harvelin/page/index.html ]] || fail "no page"
grep -qx 'Exec=/usr/lib/harvelin/hvdesk' "$work/root/usr/share/applications/harvelin.desktop" ||
  fail "desktop entry"
[[ $("$dir/hvdesk" --hvversion) == "hvdesk 1.0.3 (10311)" ]] || fail "hvdesk version"
echo "package_test: $(basename "$deb") ok"
