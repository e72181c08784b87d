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
while [ "$written" -lt "$target" ]; do
  n=$((n + 1)); out="$product/bin/module$n.so"; : >"$out"
  for s in "${sources[@]}"; do
    cat "$s" >>"$out"
    [ "$(stat -c %s "$out")" -ge $((64 * 1024 * 1024)) ] && break
  done
  truncate -s "$((64 * 1024 * 1024))" "$out"
  written=$((written + 64 * 1024 * 1024))
done
files=$(find "$product" -type f | wc -l)
bytes=$(du -sb "$product" | cut -f1)
echo "product: $files files, $bytes bytes; cores: $(nproc)" >&2

cat "$product"/*/* >/dev/null  # warm the page cache for every contender

now() { date +%s.%N; }
t0=$(now)
(cd "$product" && find . -type f -print0 | xargs -0 md5sum >"$work/md5sum.txt")
t1=$(now)
(cd "$product" && zip -q -r "$work/product-by-zip.zip" .)
t2=$(now)
"$tool" --product "$product" --version 1811 --base-url http://127.0.0.1:18790/ --out "$work/www" >/dev/null
t3=$(now)
"$tool" --product "$product" --version 1812 --base-url http://127.0.0.1:18790/ --out "$work/www" --jobs 1 >/dev/null
t4=$(now)

awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" -v e="$t4" \
    -v zs="$(stat -c %s "$work/product-by-zip.zip")" \
    -v vs="$(stat -c %s "$work/www/releases/1811/product.zip")" 'BEGIN {
  md5 = b - a; zip = c - b; base = md5 + zip; vr = d - c; vr1 = e - d
  printf "md5sum                      %8.2f s\n", md5
  printf "zip -r (level 6)            %8.2f s   archive %d bytes\n", zip, zs
  printf "md5sum + zip                %8.2f s\n", base
  printf "vora-release (all cores)    %8.2f s   ratio %.2f   product.zip %d bytes\n", vr, vr / base, vs
  printf "vora-release (--jobs 1)     %8.2f s   ratio %.2f\n", vr1, vr1 / base
}'
