#!/usr/bin/env bash
# The main job: installs what is missing, builds everything and starts Tessaly on a clip:
#   bash scripts/run.sh [clip]
# Without a clip it opens a sample (build/release/sample/quad.avi, made here once with ffmpeg).
# With a display (DISPLAY or WAYLAND_DISPLAY) Tessaly runs until you close it. Without one it
# runs under Xvfb until its title names the clip, leaves a screenshot in build/release/sample/,
# and quits through File > Exit.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh" release
app="$top/build/release/app/tessaly"
sample_dir="$top/build/release/sample"

clip=${1:-}
if [ -z "$clip" ]; then
  clip="$sample_dir/quad.avi"
  if [ ! -f "$clip" ]; then
    mkdir -p "$sample_dir"
    # Four flat quadrants (red, green, blue, yellow) and a 440 Hz tone, 3 seconds.
    ffmpeg -v error -y \
      -f lavfi -i color=c=0xC82828:s=160x120:r=25:d=3 \
      -f lavfi -i color=c=0x28C828:s=160x120:r=25:d=3 \
      -f lavfi -i color=c=0x2828C8:s=160x120:r=25:d=3 \
      -f lavfi -i color=c=0xDCDC3C:s=160x120:r=25:d=3 \
      -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 \
      -filter_complex '[0][1][2][3]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0[v]' \
      -map '[v]' -map 4:a -ac 2 -c:v mjpeg -q:v 2 -pix_fmt yuvj420p -c:a pcm_s16le -t 3 -f avi \
      "$clip.part"
    mv "$clip.part" "$clip"
  fi
  echo "Opening the sample clip $clip; bash scripts/run.sh my.avi opens your own."
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app" "$clip"
fi

# No display: a private X server, long enough to see Tessaly start on the clip.
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
exec 3>"$work/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/displayfd" ] && break
  sleep 0.1
done
[ -s "$work/displayfd" ] || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/displayfd")"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$work}"

"$app" "$clip" &
app_pid=$!
name=$(basename "$clip")
if ! window=$(timeout 60 xdotool search --sync --name "^Quorvel Tessaly - $(printf '%s' "$name" | sed 's/[][\.*^$+?(){}|]/\\&/g')\$" | head -n1); then
  echo "run.sh: Tessaly did not open $clip" >&2
  exit 1
fi
sleep 1 # the first picture reaches the source pane
shot="$sample_dir/tessaly.png"
mkdir -p "$sample_dir"
ffmpeg -v error -y -f x11grab -draw_mouse 0 -video_size 1024x768 -i "$DISPLAY" -frames:v 1 "$shot"
echo "Screenshot: $shot"

# File > Exit.
xdotool windowfocus --sync "$window"
xdotool key --window "$window" alt+f
sleep 0.5
xdotool key x
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || { echo "run.sh: Tessaly ended with $status" >&2; exit "$status"; }
echo "Tessaly started on $name and quit. To use it, run this where there is a display."
