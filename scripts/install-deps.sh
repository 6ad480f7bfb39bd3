#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the
# run script need. Idempotent: quiet and quick when everything is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  qtbase5-dev qtwebengine5-dev libqt5webchannel5-dev libqt5websockets5-dev libqt5svg5-dev
  qttools5-dev qttools5-dev-tools
  libquazip1-qt5-dev libspdlog-dev libfmt-dev libyuv-dev libpng-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev
  libopenal-dev ffmpeg xvfb xauth libxcb1-dev libxcb-shm0-dev libxcb-composite0-dev libxcb-damage0-dev libfontconfig-dev
  libcpp-httplib-dev libssl-dev libcurl4-openssl-dev libbackward-cpp-dev libdw-dev libbenchmark-dev qtkeychain-qt5-dev
  fonts-noto-cjk unzip zip curl openssl util-linux libarchive-tools p7zip-full
  janus libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
  gstreamer1.0-alsa gstreamer1.0-tools libnice-dev xserver-xephyr x11-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
