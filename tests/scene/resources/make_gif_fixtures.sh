#!/bin/sh
# Makes the animated GIF fixtures of picture_frames_test.cpp with ImageMagick
# and writes them as byte arrays into gif_fixtures.h. Run from this folder.
#   keep.gif     4x4: red, then blue on the right half over transparency;
#                first frame disposal 1 (keep), delays 0 and 10
#   restore.gif  the same with disposal 2 (restore to background) on the
#                first frame, delays 2 and 10
#   still.png    2x2 red, not animated
set -e
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 4x4 -delay 0 -dispose None xc:red -delay 10 -dispose None \
  \( -size 4x4 xc:none -fill blue -draw "rectangle 2,0 3,3" \) -loop 0 "$work/keep.gif"
convert -size 4x4 -delay 2 -dispose Background xc:red -delay 10 -dispose None \
  \( -size 4x4 xc:none -fill blue -draw "rectangle 2,0 3,3" \) -loop 0 "$work/restore.gif"
convert -size 2x2 xc:red "$work/still.png"
identify -format "%f %wx%h%O dispose %D delay %T\n" "$work/keep.gif" "$work/restore.gif"
{
  echo "// tests/scene/resources/gif_fixtures.h: made by make_gif_fixtures.sh; do not edit."
  echo "#pragma once"
  echo "#include <cstdint>"
  echo "#include <vector>"
  echo "namespace tavrin::test {"
  for name in keep restore still; do
    echo "inline const std::vector<uint8_t> ${name}_picture = {"
    od -An -v -tx1 "$work/$name".* | sed 's/ *\([0-9a-f][0-9a-f]\)/0x\1, /g'
    echo "};"
  done
  echo "}  // namespace tavrin::test"
} > gif_fixtures.h
