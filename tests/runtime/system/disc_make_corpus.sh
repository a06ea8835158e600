#!/usr/bin/env bash
# Rebuilds the fuzz corpus of the disc readers in disc_corpus/. Each entry is a small image
# without its first 64 KiB: the fuzz harnesses put the input at 0x10000, so an entry starts
# with the volume descriptor.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tool="$here/../../../tools/make_xiso.py"
out="$here/disc_corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

src="$tmp/src"
mkdir -p "$src/media/sound" "$src/levels"
printf 'XBEH%0200d' 0 > "$src/default.xbe"
printf 'hello' > "$src/readme.txt"
: > "$src/empty.bin"
printf 'music%0100d' 1 > "$src/media/sound/music.wma"
printf 'intro' > "$src/media/intro.xmv"
printf 'deep' > "$src/levels/map.bin"

one() {  # name, options...
  local name=$1
  shift
  python3 "$tool" --quiet "$src" "$tmp/$name.iso" "$@"
  tail -c +65537 "$tmp/$name.iso" > "$out/$name"
}

rm -rf "$out"
mkdir -p "$out"
one plain
one upper_case_xbe --rename default.xbe DEFAULT.XBE
one second_magic --bad-magic second
one root_size_zero --root-size 0
one shared_table --share-table levels media
one self_reference --self-reference media/sound
one link_loop --link readme.txt left @default.xbe
one link_outside --link media right 0xFFFE
one unsafe_name --rename readme.txt ..
one size_past_end --set-size media/intro.xmv 0x100000
one sector_far --set-sector readme.txt 0xFFFFFFF0
one attributes --set-attributes empty.bin 0x10
ls -l "$out"
