#!/usr/bin/env bash
# The formats of today against the MP4 preset, in one run: the same clip and
# songs merged by tavrin-merge through "MP4" (MPEG-4 Part 2) and each new
# format, all at quality 6. Per format: the output's size, its SSIM against
# the source clip (measured with the ffmpeg program) and the merge's wall time.
# Goals: "MP4 (H.264)" at most 0.5 times the MP4 preset's size at an SSIM no
# lower, in at most 2 times its wall time; H.265 and AV1 smaller still at the
# same SSIM.
#
#   bench/merge_formats_bench.sh [SECONDS] [ROUNDS]
#       SECONDS: length of the generated 1280x720 clip (default 20);
#       ROUNDS: merges per format, the median wall time shown (default 2,
#       rounded up to even). BUILD=<build folder>, default build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

seconds=${1:-20}
rounds=$(even_rounds "${2:-2}")
ours=$(program_path tavrin-merge)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/out
mkdir -p "$out" "$work/home"
echo "generating a ${seconds} s 1280x720 clip with fine moving detail and two songs in $work ..."
# A zoom into the Mandelbrot set: detail in every part of the picture, moving.
make_file -f lavfi -i "mandelbrot=size=1280x720:rate=25,format=yuv420p" -t "$seconds" \
    -c:v libx264 -preset ultrafast -qp 0 "$work/clip.mkv"
half=$(awk -v s="$seconds" 'BEGIN { printf "%.3f", s / 2 + 1 }')
make_file -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$half" \
    -c:a libmp3lame -b:a 128k "$work/song1.mp3"
make_file -f lavfi -i "sine=frequency=880:sample_rate=44100:duration=$half" \
    -c:a libmp3lame -b:a 128k "$work/song2.mp3"

formats=("MP4" "MP4 (H.264)" "MP4 (H.265)" "WebM (VP9)" "MKV (AV1)")
slug() { echo "$1" | tr -cd 'A-Za-z0-9'; }

merge() {
    local format=$1
    rm -f "$out"/*
    HOME=$work/home XDG_CONFIG_HOME=$work/home/config "$ours" -q --format "$format" \
        --size Auto --quality 6 --out "$out" "$work/clip.mkv" "$work/song1.mp3" \
        "$work/song2.mp3" >"$work/$(slug "$format").path"
}

ssim_of() {
    ffmpeg -nostdin -hide_banner -i "$1" -i "$work/clip.mkv" -lavfi "[0:v][1:v]ssim" \
        -f null - 2>&1 | sed -n 's/.* All:\([0-9.]*\).*/\1/p' | tail -1
}

for format in "${formats[@]}"; do
    : >"$work/$(slug "$format").rec"
done
# Rounds alternate the order so that none profits from a warmer cache.
for round in $(seq 1 "$rounds"); do
    order=("${formats[@]}")
    if [ $((round % 2)) -eq 0 ]; then
        order=()
        for ((i = ${#formats[@]} - 1; i >= 0; i--)); do order+=("${formats[i]}"); done
    fi
    for format in "${order[@]}"; do
        measure_wall "$work/$(slug "$format").rec" merge "$format"
        file=$(tail -1 "$work/$(slug "$format").path")
        stat -c %s "$file" >"$work/$(slug "$format").size"
        if [ "$round" -eq 1 ]; then
            ssim_of "$file" >"$work/$(slug "$format").ssim"
        fi
    done
done

{
    for format in "${formats[@]}"; do
        s=$(slug "$format")
        printf '%s\t%s\t%s\t%s\n' "$format" "$(cat "$work/$s.size")" "$(cat "$work/$s.ssim")" \
            "$(median_of "$work/$s.rec")"
    done
} | awk -F '\t' -v rounds="$rounds" '
    { name[NR] = $1; size[NR] = $2; ssim[NR] = $3; wall[NR] = $4 }
    END {
        printf "%-14s %12s %8s %10s %8s %8s\n", "format", "bytes", "SSIM", "wall s", "size x", "time x"
        for (i = 1; i <= NR; i++)
            printf "%-14s %12d %8.5f %10.3f %8.3f %8.3f\n", name[i], size[i], ssim[i], wall[i],
                   size[i] / size[1], wall[i] / wall[1]
        ok = size[2] <= 0.5 * size[1] && ssim[2] >= ssim[1] && wall[2] <= 2 * wall[1]
        printf "MP4 (H.264) against MP4: size %.3f (goal <= 0.5), SSIM %+.5f (goal >= 0), time %.3f (goal <= 2)%s\n",
               size[2] / size[1], ssim[2] - ssim[1], wall[2] / wall[1], ok ? "" : "  GOAL MISSED"
        for (i = 3; i <= NR; i++)
            if (name[i] == "MP4 (H.265)" || name[i] == "MKV (AV1)") {
                smaller = size[i] < size[2] && ssim[i] >= ssim[2] - 0.001
                printf "%s against MP4 (H.264): size %.3f at SSIM %+.5f%s\n", name[i],
                       size[i] / size[2], ssim[i] - ssim[2], smaller ? "" : "  GOAL MISSED"
                ok = ok && smaller
            }
        printf "rounds: %d; wall times are medians, sizes and SSIM of one merge\n", rounds
        exit ok ? 0 : 1
    }'
