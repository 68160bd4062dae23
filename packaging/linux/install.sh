#!/bin/sh
# Installs Kestrafon from this unpacked archive for the current user:
#
#   the plugins     ~/.lv2/kestrafon.lv2, ~/.clap/kestrafon.clap, ~/.vst3/kestrafon.vst3
#   the programs    ~/.local/bin/kestrafon, kestrafon-jack, kestrafon-jack-headless
#   their files     ~/.local/lib/kestrafon/, ~/.local/share/kestrafon/presets/,
#                   ~/.local/share/man/man1/, ~/.local/share/applications/kestrafon-jack.desktop
#
#   ./install.sh              install (again: replaces what an earlier run put there)
#   ./install.sh --uninstall  remove exactly those files and folders
#
# Nothing else is touched and nothing needs root. The archive itself also
# runs where it lies: bin/kestrafon finds its library and presets beside it.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${HOME:-}" ]; then
  echo "install.sh: HOME is not set" >&2
  exit 2
fi
local_dir="$HOME/.local"

# What goes where: "source|destination", the source relative to the archive.
items="lib/lv2/kestrafon.lv2|$HOME/.lv2/kestrafon.lv2
lib/clap/kestrafon.clap|$HOME/.clap/kestrafon.clap
lib/vst3/kestrafon.vst3|$HOME/.vst3/kestrafon.vst3
bin/kestrafon|$local_dir/bin/kestrafon
bin/kestrafon-jack|$local_dir/bin/kestrafon-jack
bin/kestrafon-jack-headless|$local_dir/bin/kestrafon-jack-headless
lib/kestrafon|$local_dir/lib/kestrafon
share/kestrafon|$local_dir/share/kestrafon
share/man/man1/kestrafon.1|$local_dir/share/man/man1/kestrafon.1
share/man/man1/kestrafon-jack.1|$local_dir/share/man/man1/kestrafon-jack.1
share/man/man1/kestrafon-jack-headless.1|$local_dir/share/man/man1/kestrafon-jack-headless.1
share/applications/kestrafon-jack.desktop|$local_dir/share/applications/kestrafon-jack.desktop"

case "${1:-}" in
  "") action=install ;;
  --uninstall) action=uninstall ;;
  -h | --help)
    sed -n '2,13s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
  *)
    echo "install.sh: unknown option '$1' (install.sh --help)" >&2
    exit 2
    ;;
esac

echo "$items" | while IFS='|' read -r source destination; do
  existed=no
  if [ -e "$destination" ] || [ -L "$destination" ]; then existed=yes; fi
  rm -rf "$destination"
  if [ "$action" = install ]; then
    if [ ! -e "$here/$source" ]; then
      echo "install.sh: $source is missing from the archive" >&2
      exit 1
    fi
    mkdir -p "$(dirname "$destination")"
    cp -R "$here/$source" "$destination"
    echo "installed $destination"
  elif [ "$existed" = yes ]; then
    echo "removed $destination"
  fi
done

if [ "$action" = install ]; then
  case ":${PATH:-}:" in
    *":$local_dir/bin:"*) ;;
    *) echo "note: $local_dir/bin is not on your PATH; add it, or run $local_dir/bin/kestrafon" ;;
  esac
fi
