#!/bin/sh
# Encodes the benchmark's own frames with ffmpeg's libx264 / libx265 at the
# settings our encoder uses, for a side-by-side figure with capture_bench.
#   HALVERN_BENCH_DUMP_DIR=DIR build/.../capture_bench   (writes DIR/frames-*.yuv)
#   bench/capture/compare-ffmpeg.sh DIR [hevc_420_kbit hevc_444_kbit]
# Prints, from ffmpeg's -benchmark_all per-picture timings of its encode step
# (600 pictures: the 120 frames read five times), the median and 99th
# percentile real time per picture and the pictures per second of the encode
# step alone, the same quantities capture_bench reports.
#
# Our HEVC encoder forces a QP per picture, so libx265 runs at constant QP
# too, not with its own rate control: at the one QP whose stream comes
# closest to the bitrate capture_bench reported for that case (its
# kbit_per_s_at_60; 8000 when not given). The QP and the bitrate it gives are
# printed with the timings.
set -eu
dir=${1:?folder with frames-yuv420p.yuv and frames-yuv444p.yuv}
kbit420=${2:-8000}
kbit444=${3:-8000}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
run() {
  name=$1; chroma=$2; shift 2
  ffmpeg -nostdin -hide_banner -benchmark_all -f rawvideo -pix_fmt "yuv${chroma}p" -s 1920x1080 -r 60 \
    -stream_loop 4 -i "$dir/frames-yuv${chroma}p.yuv" "$@" -f null - 2>&1 |
    tr '\r' '\n' |
    # ffmpeg times two encode steps per picture (send, then receive): add each pair.
    awk '$1 == "bench:" && $8 == "encode_video" { t += $6; if (++n % 2 == 0) { print t; t = 0 } }' | sort -n |
    awk -v name="$name" -v extra="${extra:-}" '{ v[NR] = $1; sum += $1 }
      END { printf "%s: pictures=%d median_ms=%.2f p99_ms=%.2f fps=%.1f%s\n", name, NR,
            v[int(NR * 0.5) + 1] / 1000, v[int(NR * 0.99) + 1] / 1000, NR / (sum / 1e6), extra }'
}
x265base="-c:v libx265 -preset ultrafast -tune zerolatency"
x265params="frame-threads=1:keyint=-1:scenecut=0:bframes=0:log-level=error"
# kbit/s at 60 pictures per second of the 120 frames at constant QP $3.
hevcKbit() {
  # shellcheck disable=SC2086
  ffmpeg -nostdin -hide_banner -loglevel error -f rawvideo -pix_fmt "yuv${1}p" -s 1920x1080 -r 60 \
    -i "$dir/frames-yuv${1}p.yuv" $x265base -profile:v "$2" -x265-params "$x265params:qp=$3" \
    -y -f hevc "$out/q.hevc"
  echo $(( $(stat -c %s "$out/q.hevc") * 8 * 60 / 120 / 1000 ))
}
# The QP (0..51) whose bitrate is nearest the target: bitrate falls as QP rises.
hevcQp() {
  lo=0; hi=51
  while [ $((hi - lo)) -gt 1 ]; do
    mid=$(((lo + hi) / 2))
    if [ "$(hevcKbit "$1" "$2" "$mid")" -gt "$3" ]; then lo=$mid; else hi=$mid; fi
  done
  a=$(hevcKbit "$1" "$2" "$lo"); b=$(hevcKbit "$1" "$2" "$hi")
  if [ $((a - $3)) -lt $(($3 - b)) ]; then echo "$lo $a"; else echo "$hi $b"; fi
}
# ffmpeg would otherwise give x265 three frame threads (two pictures of delay);
# our sessions keep zero-latency tuning at one.
x264="-c:v libx264 -preset superfast -tune zerolatency -b:v 8M -maxrate 8M -bufsize 1M -bf 0 -x264-params keyint=infinite:scenecut=0"
# shellcheck disable=SC2086
run h264_420 420 $x264 -profile:v high
# shellcheck disable=SC2086
run h264_444 444 $x264 -profile:v high444
set -- $(hevcQp 420 main "$kbit420")
extra=" qp=$1 kbit_per_s_at_60=$2 target_kbit=$kbit420"
# shellcheck disable=SC2086
run hevc_420 420 $x265base -profile:v main -x265-params "$x265params:qp=$1"
set -- $(hevcQp 444 main444-8 "$kbit444")
extra=" qp=$1 kbit_per_s_at_60=$2 target_kbit=$kbit444"
# shellcheck disable=SC2086
run hevc_444 444 $x265base -profile:v main444-8 -x265-params "$x265params:qp=$1"
