#!/bin/sh
# Encodes the benchmark's own frames with ffmpeg's libx264 / libx265 at the
# settings our encoder uses, for a side-by-side figure with capture_bench.
#   HALVERN_BENCH_DUMP_DIR=DIR build/.../capture_bench   (writes DIR/frames-*.yuv)
#   bench/capture/compare-ffmpeg.sh DIR
# Prints, from ffmpeg's -benchmark_all per-picture timings of its encode step
# (600 pictures: the 120 frames read five times), the median and 99th
# percentile real time per picture and the pictures per second of the encode
# step alone, the same quantities capture_bench reports.
set -eu
dir=${1:?folder with frames-yuv420p.yuv and frames-yuv444p.yuv}
run() {
  name=$1; chroma=$2; shift 2
  ffmpeg -nostdin -hide_banner -benchmark_all -f rawvideo -pix_fmt "yuv${chroma}p" -s 1920x1080 -r 60 \
    -stream_loop 4 -i "$dir/frames-yuv${chroma}p.yuv" "$@" -f null - 2>&1 |
    tr '\r' '\n' |
    # ffmpeg times two encode steps per picture (send, then receive): add each pair.
    awk '$1 == "bench:" && $8 == "encode_video" { t += $6; if (++n % 2 == 0) { print t; t = 0 } }' | sort -n |
    awk -v name="$name" '{ v[NR] = $1; sum += $1 }
      END { printf "%s: pictures=%d median_ms=%.2f p99_ms=%.2f fps=%.1f\n", name, NR,
            v[int(NR * 0.5) + 1] / 1000, v[int(NR * 0.99) + 1] / 1000, NR / (sum / 1e6) }'
}
# ffmpeg would otherwise give x265 three frame threads (two pictures of delay);
# our sessions keep zero-latency tuning at one.
x264="-c:v libx264 -preset superfast -tune zerolatency -b:v 8M -maxrate 8M -bufsize 1M -bf 0 -x264-params keyint=infinite:scenecut=0"
x265="-c:v libx265 -preset ultrafast -tune zerolatency -b:v 8M -x265-params frame-threads=1:keyint=-1:scenecut=0:bframes=0:vbv-maxrate=8000:vbv-bufsize=1000:log-level=error"
# shellcheck disable=SC2086
run h264_420 420 $x264 -profile:v high
# shellcheck disable=SC2086
run h264_444 444 $x264 -profile:v high444
# shellcheck disable=SC2086
run hevc_420 420 $x265 -profile:v main
# shellcheck disable=SC2086
run hevc_444 444 $x265 -profile:v main444-8
