#!/usr/bin/env bash
# y4m streams through the command between two ffmpeg processes, as users pipe them: 4:2:0, 4:2:2,
# 4:4:4 and mono clips; the stream header's tags passed through; the same frame hashes
# (ffmpeg -f framemd5) on a second run and from a file instead of a pipe; a stream cut inside a
# frame keeps the frames before it; 10- and 16-bit streams, spatial and --temporal; --temporal.
# Needs a built tree (build/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/install-deps.sh ffmpeg
nlmeans=${NLMEANS_BUILD_DIR:-build}/nlmeans
[ -x "$nlmeans" ] || cmake --workflow --preset test >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff=(ffmpeg -nostdin -v error -y)

for pix in yuv420p yuv422p yuv444p gray; do
  clip=$work/$pix.y4m
  "${ff[@]}" -f lavfi -i "testsrc2=size=160x96:rate=25,noise=alls=25:allf=t" -frames:v 12 \
    -pix_fmt "$pix" -f yuv4mpegpipe "$clip"
  # The pipe of the manual page: ffmpeg decodes, nlmeans filters, ffmpeg reads the result.
  for run in 1 2; do
    "${ff[@]}" -i "$clip" -f yuv4mpegpipe - | "$nlmeans" -q - - |
      "${ff[@]}" -f yuv4mpegpipe -i - -f framemd5 "$work/$pix-$run.md5"
  done
  "$nlmeans" -q "$clip" "$work/$pix-out.y4m"
  "${ff[@]}" -i "$work/$pix-out.y4m" -f framemd5 "$work/$pix-file.md5"
  cmp "$work/$pix-1.md5" "$work/$pix-2.md5" || { echo "video: $pix: a second run differs"; exit 1; }
  cmp "$work/$pix-1.md5" "$work/$pix-file.md5" || { echo "video: $pix: pipe and file differ"; exit 1; }
  frames=$(grep -vc '^#' "$work/$pix-1.md5")
  [ "$frames" = 12 ] || { echo "video: $pix: $frames frames out of 12"; exit 1; }
  [ "$(head -n 1 "$clip")" = "$(head -n 1 "$work/$pix-out.y4m")" ] ||
    { echo "video: $pix: the stream header changed"; exit 1; }
  "${ff[@]}" -i "$clip" -f framemd5 "$work/$pix-in.md5"
  ! cmp -s "$work/$pix-in.md5" "$work/$pix-1.md5" || { echo "video: $pix: nothing filtered"; exit 1; }
  echo "video: $pix: 12 frames through the pipe, the same bytes twice and from a file"
done

# Temporal: the same frame hashes twice, from a pipe and from a file; other than spatial.
clip=$work/yuv420p.y4m
for run in 1 2; do
  "$nlmeans" -q --temporal 2 - - <"$clip" | "${ff[@]}" -f yuv4mpegpipe -i - -f framemd5 "$work/t-$run.md5"
done
"$nlmeans" -q --temporal 2 "$clip" "$work/t.y4m"
"${ff[@]}" -i "$work/t.y4m" -f framemd5 "$work/t-file.md5"
cmp "$work/t-1.md5" "$work/t-2.md5" || { echo "video: temporal: a second run differs"; exit 1; }
cmp "$work/t-1.md5" "$work/t-file.md5" || { echo "video: temporal: pipe and file differ"; exit 1; }
! cmp -s "$work/t-1.md5" "$work/yuv420p-1.md5" || { echo "video: temporal equals spatial"; exit 1; }
echo "video: --temporal 2: 12 frames, the same bytes twice and from a file"

# Into an encoder, as the manual page's example does.
"${ff[@]}" -i "$work/yuv420p.y4m" -f yuv4mpegpipe - | "$nlmeans" -q - - |
  "${ff[@]}" -f yuv4mpegpipe -i - -c:v ffv1 "$work/out.mkv"
[ "$("${ff[@]}" -i "$work/out.mkv" -f framemd5 - | grep -vc '^#')" = 12 ] ||
  { echo "video: the encoded clip lacks frames"; exit 1; }

# Cut in the middle of frame 6: five frames are written, then the error and status 1.
frame=$(( 160 * 96 * 3 / 2 + 6 ))
header=$(head -n 1 "$work/yuv420p.y4m" | wc -c)
status=0
head -c $(( header + frame * 5 + 1000 )) "$work/yuv420p.y4m" |
  "$nlmeans" -q - "$work/cut.y4m" 2>"$work/cut.err" || status=$?
[ "$status" = 1 ] || { echo "video: a cut stream exited $status"; exit 1; }
grep -q "truncated: frame 6 has 994 of its 23040 bytes (the 5 frames before it are written)" \
  "$work/cut.err" || { cat "$work/cut.err"; echo "video: the cut was not reported"; exit 1; }
"${ff[@]}" -i "$work/cut.y4m" -f framemd5 "$work/cut.md5"
grep -v '^#' "$work/cut.md5" >"$work/cut.lines"
grep -v '^#' "$work/yuv420p-1.md5" | head -n 5 | cmp - "$work/cut.lines" ||
  { echo "video: the frames before the cut differ"; exit 1; }

# Deeper streams: two bytes a sample, the same frame hashes on a second run, spatial and with
# --temporal (which differs from spatial).
for pix in yuv420p10le gray16le; do
  "${ff[@]}" -f lavfi -i "testsrc2=size=64x32:rate=25,noise=alls=25:allf=t" -frames:v 4 \
    -pix_fmt "$pix" -f yuv4mpegpipe -strict -1 "$work/$pix.y4m"
  for temporal in 0 1; do
    for run in 1 2; do
      "$nlmeans" -q --temporal "$temporal" - - <"$work/$pix.y4m" |
        "${ff[@]}" -f yuv4mpegpipe -i - -f framemd5 "$work/$pix-$temporal-$run.md5"
    done
    cmp "$work/$pix-$temporal-1.md5" "$work/$pix-$temporal-2.md5" ||
      { echo "video: $pix --temporal $temporal: a second run differs"; exit 1; }
    [ "$(grep -vc '^#' "$work/$pix-$temporal-1.md5")" = 4 ] ||
      { echo "video: $pix --temporal $temporal: frames missing"; exit 1; }
  done
  ! cmp -s "$work/$pix-0-1.md5" "$work/$pix-1-1.md5" || { echo "video: $pix: temporal equals spatial"; exit 1; }
  echo "video: $pix: 4 frames, the same bytes twice, spatial and --temporal 1"
done
echo "video: all checks passed"
