#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix, and uses the
# moved renderer as a user would: it must find its machine library and its
# presets beside itself, not in the build tree, and follow KESTRAFON_MACHINE
# and KESTRAFON_PRESETS when they are set.
#   installed_prefix_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unset KESTRAFON_MACHINE KESTRAFON_PRESETS

fail() { echo "FAIL: $*" >&2; exit 1; }
# The whole output first: grep -q would stop reading early, and the writer's
# SIGPIPE would fail the pipeline.
has() { grep -q "$2" <<<"$1"; }
hasline() { grep -qx "$2" <<<"$1"; }

cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/moved"
p="$work/moved"
k="$p/bin/kestrafon"

for f in bin/kestrafon lib/kestrafon/kestrafon.so share/kestrafon/presets/pad.txt share/man/man1/kestrafon.1; do
  [[ -f "$p/$f" ]] || fail "$f is not installed"
done
ls "$p"/lib*/lv2/kestrafon.lv2/manifest.ttl >/dev/null 2>&1 || fail "the LV2 bundle is not installed"
grep -q "^\.SS audition" "$p/share/man/man1/kestrafon.1" || fail "the man page does not describe audition"

has "$("$k" --version)" "^kestrafon " || fail "--version"
hasline "$("$k" info)" "machine library: $p/lib/kestrafon/kestrafon.so" || fail "info does not use the moved library"
hasline "$("$k" presets)" "presets in $p/share/kestrafon/presets:" || fail "presets are not the moved ones"
"$k" render "$source/examples/demo" -o "$work/demo.wav" --preset pad >/dev/null || fail "the moved renderer cannot render"
[[ -s "$work/demo.wav" ]] || fail "no demo.wav"

# The environment wins over what lies beside the executable.
mkdir "$work/mine"
printf 'name: Mine\ncategory: Leads\ndescription: A test preset.\nwave1 = 0\n' >"$work/mine/only.txt"
has "$(KESTRAFON_PRESETS="$work/mine" "$k" presets)" "^only  *Mine  *Leads  *A test preset.$" ||
  fail "KESTRAFON_PRESETS is not followed"
if out="$(KESTRAFON_MACHINE="$work/none.so" "$k" info 2>&1)"; then fail "a missing KESTRAFON_MACHINE was accepted"; fi
has "$out" "$work/none.so" || fail "the missing library is not named: $out"
echo "installed, moved and rendered from $p"
