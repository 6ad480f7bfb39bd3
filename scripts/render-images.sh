#!/usr/bin/env bash
# Renders the SVG sources of the classroom's pictures into the PNG, ICO and GIF
# files that the resources embed. Run after changing an SVG:
#   bash scripts/render-images.sh [build folder]
# It builds the small renderer (tools/svgrender) in the given build folder
# (default build-test) and needs ffmpeg for the animation.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-test}
cmake --build "$BUILD" --target zm_svgrender >/dev/null
RENDER="$BUILD/bin/zm_svgrender"
# In a sanitizer build, leaks of libraries not ours are named in the tests' suppression file.
export LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan.supp:print_suppressions=0" QT_LOGGING_RULES="qt.qpa.*=false" XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
DIR=resources/images/classroom

# Every SVG of the classroom, of the courseware tool bar, of the main window and
# of the video viewer and previewers at its own size (the width and height of
# its root element).
args=()
for svg in "$DIR"/*.svg resources/images/courseware/*.svg resources/images/main/*.svg resources/images/material/*.svg resources/images/viewer/*.svg; do
  w=$(sed -n 's/.*<svg[^>]* width="\([0-9]*\)".*/\1/p' "$svg" | head -1)
  h=$(sed -n 's/.*<svg[^>]* height="\([0-9]*\)".*/\1/p' "$svg" | head -1)
  args+=("$svg" "${svg%.svg}.png" "$w" "$h")
done
"$RENDER" "${args[@]}"
# The window icon.
"$RENDER" "$DIR/teacher.svg" "$DIR/teacher.ico" 64 64
rm -f "$DIR/teacher.png"

# reward.gif: 24 frames of 50 ms, played once. The picture grows in with a
# small overshoot while the rays turn and fade in.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
frames=24
fargs=()
for i in $(seq 0 $((frames - 1))); do
  read -r scale rot glow < <(awk -v i="$i" -v n="$frames" 'BEGIN {
    t = i / (n - 1);
    s = (t < 0.5) ? 0.3 + 1.6 * t * 1.75 : 1.0 + 0.2 * sin((t - 0.5) * 6.283) * (1 - t);
    if (s > 1.2) s = 1.2;
    printf "%.3f %.1f %.2f\n", s, t * 90, (t < 0.3) ? t / 0.3 : 1 }')
  sed -e "s/@SCALE@/$scale/" -e "s/@ROT@/$rot/" -e "s/@GLOW@/$glow/" "$DIR/reward-frame.svg.in" > "$tmp/f$i.svg"
  fargs+=("$tmp/f$i.svg" "$(printf '%s/f%03d.png' "$tmp" "$i")" 290 290)
done
"$RENDER" "${fargs[@]}"
ffmpeg -loglevel error -y -framerate 20 -i "$tmp/f%03d.png" \
  -filter_complex "[0:v]split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse=alpha_threshold=128" \
  -loop -1 "$DIR/reward.gif"

# load.gif of the deletion dialog: a ring turning once in 12 frames of 60 ms, looped.
MAT=resources/images/material
largs=()
for i in $(seq 0 11); do
  sed -e "s/@ROT@/$((i * 30))/" "$MAT/load-frame.svg.in" > "$tmp/l$i.svg"
  largs+=("$tmp/l$i.svg" "$(printf '%s/l%03d.png' "$tmp" "$i")" 80 80)
done
"$RENDER" "${largs[@]}"
ffmpeg -loglevel error -y -framerate 50/3 -i "$tmp/l%03d.png" \
  -filter_complex "[0:v]split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse=alpha_threshold=128" \
  -loop 0 "$MAT/load.gif"

# The device check's pictures and the avatar editor's frame, each at its own size.
args=()
for svg in resources/images/detect/*.svg resources/images/avatar/*.svg; do
  case $svg in */network-frame*) continue ;; esac
  w=$(sed -n 's/.*<svg[^>]* width="\([0-9]*\)".*/\1/p' "$svg" | head -1)
  h=$(sed -n 's/.*<svg[^>]* height="\([0-9]*\)".*/\1/p' "$svg" | head -1)
  args+=("$svg" "${svg%.svg}.png" "$w" "$h")
done
"$RENDER" "${args[@]}"
# Network.gif: the network check's arcs light up one after another, 400 ms each.
"$RENDER" resources/images/detect/network-frame0.svg "$tmp/n000.png" 400 322 \
  resources/images/detect/network-frame1.svg "$tmp/n001.png" 400 322 \
  resources/images/detect/network-frame2.svg "$tmp/n002.png" 400 322
ffmpeg -loglevel error -y -framerate 2.5 -i "$tmp/n%03d.png" \
  -filter_complex "[0:v]split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse=alpha_threshold=128" \
  -loop 0 resources/images/detect/Network.gif
echo "rendered into $DIR, $MAT, resources/images/detect and resources/images/avatar"
