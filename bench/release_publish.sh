#!/usr/bin/env bash
# Publishing a large product with vora-release against what the standard tools
# take for the same files: md5sum of every file, then `zip -r` of the product
# (default level 6), in one run on the same warm page cache. Prints seconds and
# the ratio; the target is a ratio near or below 1.
#
#   bench/release_publish.sh [SIZE_MIB] [BUILD_DIR]     (default 2048 MiB, build)
#
# The product is half incompressible (media-like random data, some large
# files, many small ones) and half compressible (copies of system binaries).
# Needs about 4.5 times SIZE_MIB of free space under $TMPDIR.
set -euo pipefail

size_mib=${1:-2048}
build_dir=${2:-build}
tool=$(realpath "$build_dir/bin/vora-release")
work=$(mktemp -d "${TMPDIR:-/tmp}/vora-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
product="$work/product"
mkdir -p "$product/media" "$product/bin" "$product/res"

half=$((size_mib / 2))
echo "building a ${size_mib} MiB sample product in $product" >&2
# Incompressible half: four large files, the rest in 256 KiB pieces.
large=$((half / 8))
for i in 1 2 3 4; do head -c "$((large))M" /dev/urandom >"$product/media/pack$i.bin"; done
rest=$((half - 4 * large))
for i in $(seq 1 $((rest * 4))); do head -c 256K /dev/urandom >"$product/res/r$i.dat"; done
# Compressible half: system binaries, concatenated into 64 MiB files.
mapfile -t sources < <(find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +100k 2>/dev/null | sort)
target=$((half * 1024 * 1024)); written=0; n=0
piece=$((64 * 1024 * 1024)); [ "$piece" -le "$target" ] || piece=$target
while [ "$written" -lt "$target" ]; do
  n=$((n + 1)); out="$product/bin/module$n.so"; : >"$out"
  for s in "${sources[@]}"; do
    cat "$s" >>"$out"
    [ "$(stat -c %s "$out")" -ge "$piece" ] && break
  done
  truncate -s "$piece" "$out"
  written=$((written + piece))
done
files=$(find "$product" -type f | wc -l)
bytes=$(du -sb "$product" | cut -f1)
echo "product: $files files, $bytes bytes; cores: $(nproc)" >&2

cat "$product"/*/* >/dev/null  # warm the page cache for every contender

# Wall-clock and CPU seconds of each contender. On a machine shared with
# other work the wall-clock ratio understates what parallel hashing and
# compression gain; the CPU seconds show the work each one does.
TIMEFORMAT='%R %U %S'
measure() {  # measure NAME COMMAND...: appends "NAME real user sys" to $work/times
  local name=$1; shift
  { time "$@" >/dev/null 2>&1; } 2>"$work/time.$name"
  echo "$name $(cat "$work/time.$name")" >>"$work/times"
}
md5_all() { (cd "$product" && find . -type f -print0 | xargs -0 md5sum); }
zip_all() { (cd "$product" && zip -q -r "$work/product-by-zip.zip" .); }
measure md5sum md5_all
measure zip zip_all
measure vora "$tool" --product "$product" --release 1811 --base-url http://127.0.0.1:18790/ --out "$work/www"
measure vora1 "$tool" --product "$product" --release 1812 --base-url http://127.0.0.1:18790/ --out "$work/www" --jobs 1

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v zs="$(stat -c %s "$work/product-by-zip.zip")" -v vs="$(stat -c %s "$work/www/releases/1811/product.zip")" '
  { real[$1] = $2; cpu[$1] = $3 + $4 }
  END {
    base = real["md5sum"] + real["zip"]; basecpu = cpu["md5sum"] + cpu["zip"]
    printf "%-28s %9s %9s\n", "", "wall s", "cpu s"
    printf "%-28s %9.2f %9.2f\n", "md5sum", real["md5sum"], cpu["md5sum"]
    printf "%-28s %9.2f %9.2f   archive %d bytes\n", "zip -r (level 6)", real["zip"], cpu["zip"], zs
    printf "%-28s %9.2f %9.2f\n", "md5sum + zip", base, basecpu
    printf "%-28s %9.2f %9.2f   wall ratio %.2f, product.zip %d bytes\n", "vora-release (all cores)", real["vora"], cpu["vora"], real["vora"] / base, vs
    printf "%-28s %9.2f %9.2f   wall ratio %.2f\n", "vora-release (--jobs 1)", real["vora1"], cpu["vora1"], real["vora1"] / base
  }' "$work/times"
