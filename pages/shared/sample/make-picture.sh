#!/usr/bin/env bash
# Paints the built-in sample's background, a warm cream paper lit by soft
# diagonal morning light that turns peach toward the lower left, and encodes it
# as a simple lossy WebP (one VP8 key frame, no alpha, no metadata).
# Needs ImageMagick and cwebp (Debian: imagemagick, webp). The output is
# committed; run this only to change the picture, then update background.json
# (the build refuses a record that does not match the file).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here/paper-morning-v1.webp}"
w=1672 h=941
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Peach glow from the lower-left corner, fading into cream.
convert -size "${w}x${h}" -define gradient:center="0,$h" -define gradient:radii="$((w * 11 / 10)),$((h * 14 / 10))" \
  radial-gradient:'#f0bf9f'-'#f5ecdc' "$work/glow.png"

# Soft diagonal bands of light and shadow: a row of random greys stretched
# into smooth swells, turned to the diagonal and pulled into a narrow range.
side=$((w + h))
convert -size 48x1 -seed 11 xc:gray50 +noise Random -colorspace Gray -channel R -separate +channel \
  -filter Gaussian -resize "${side}x${side}!" -blur 0x24 -auto-level +level 36%,64% \
  -background gray50 -rotate 34 +repage -gravity center -crop "${w}x${h}+0+0" +repage "$work/streaks.png"

# Paper grain: fine, faint speckle with a hint of fibre.
convert -size "${w}x${h}" -seed 23 xc:gray50 +noise Gaussian -colorspace Gray -channel R -separate +channel \
  -blur 0x0.6 -motion-blur 0x3+120 -auto-level +level 43%,57% "$work/grain.png"

convert "$work/glow.png" \
  "$work/streaks.png" -compose SoftLight -composite \
  "$work/grain.png" -compose Overlay -composite \
  -alpha off -depth 8 "PNG24:$work/picture.png"

cwebp -quiet -q 84 -m 6 -metadata none "$work/picture.png" -o "$out"
