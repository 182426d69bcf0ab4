#!/bin/sh
# Installs the Debian packages that a build needs and are missing.
#   install-deps.sh run    what building and running the program needs
#   install-deps.sh test   that, plus the test and benchmark oracles
set -e
run_packages="cmake ninja-build g++ make ccache libopus-dev libjpeg62-turbo-dev libfreetype-dev libsdl2-dev libegl-dev libegl-mesa0 libepoxy-dev libgl1-mesa-dri libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev"
test_packages="$run_packages libgtest-dev libgmock-dev libbenchmark-dev libssl-dev zlib1g-dev libgmp-dev libsqlite3-dev sqlite3 libpng-dev libeigen3-dev clang libclang-rt-14-dev libenet-dev liblua5.4-dev xdg-utils libcairo2-dev libpixman-1-dev imagemagick pkg-config xvfb xdotool xclip python3-pil libgif-dev libmagickcore-6.q16-dev netpbm libtiff-tools libtiff-dev chromium wrk nginx-light libtinyobjloader-dev libtinygltf-dev nlohmann-json3-dev assimp-utils libassimp-dev libxml2-dev python3-html5lib rapidjson-dev python3-collada libexpat1-dev glslang-tools opencollada-tools libxml2-utils sox libbullet-dev dosfstools libembree-dev ffmpeg"
case "$1" in
  run) wanted=$run_packages ;;
  test) wanted=$test_packages ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac
missing=""
for p in $wanted; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in *"install ok installed"*) ;; *) missing="$missing $p" ;; esac
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "These packages are missing; install them as root, then run make again:" >&2
  echo "  apt-get install -y$missing" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get install -y$missing || { apt-get update && apt-get install -y$missing; }
