#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test. Safe to run again:
# when everything is present it does nothing.
set -uo pipefail

PACKAGES=(
    # toolchain
    build-essential cmake ninja-build pkg-config clang-format git
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev
    # windows, browser, X11
    qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
    libqt6webenginecore6-bin libx11-dev libxext-dev
    xvfb xauth x11-utils xdotool imagemagick fonts-noto-cjk
    chromium nodejs desktop-file-utils
    # HTTP, JSON, media
    libcurl4-openssl-dev libcjson-dev libopencv-dev opencv-data opencv-doc
    libavdevice-dev libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
    libswresample-dev libx264-dev ffmpeg libpulse-dev libasound2-dev sox
    # dev server
    libcpp-httplib-dev libssl-dev openssl curl
    # media server and WebRTC between members
    janus gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    gstreamer1.0-plugins-bad gstreamer1.0-nice gstreamer1.0-pulseaudio
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
    iproute2 util-linux
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all ${#PACKAGES[@]} packages present"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
echo "setup: installing ${#missing[@]} packages: ${missing[*]}"
if ! $SUDO apt-get update -qq >/tmp/pelta-apt-update.log 2>&1; then
    echo "setup: FAILED: apt-get update (see /tmp/pelta-apt-update.log)" >&2
    tail -n 20 /tmp/pelta-apt-update.log >&2
    exit 1
fi
if ! $SUDO apt-get install -y -qq "${missing[@]}" \
        >/tmp/pelta-apt-install.log 2>&1; then
    echo "setup: FAILED: apt-get install (see /tmp/pelta-apt-install.log)" >&2
    tail -n 20 /tmp/pelta-apt-install.log >&2
    exit 1
fi
echo "setup: done"
