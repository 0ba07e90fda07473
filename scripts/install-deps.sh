#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need.
# Non-interactive and idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev gettext
  # core libraries
  nlohmann-json3-dev libcli11-dev libsqlite3-dev libcurl4-openssl-dev libzstd-dev
  libvolk2-dev libfftw3-dev libmosquitto-dev
  ocl-icd-opencl-dev opencl-headers
  libnng-dev libreaderwriterqueue-dev libmuparser-dev libimgui-dev
  libpng-dev libjpeg62-turbo-dev libopenjp2-7-dev libtiff-dev libqoi-dev libstb-dev libutfcpp-dev
  fonts-dejavu-core
  angelscript-dev libangelscript-addon2.35.1
  # the graphical program: window, OpenGL, desktop portal dialogs (zenity where there is none)
  libglfw3-dev libgl-dev libx11-dev libdbus-1-dev zenity
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # independent references the tests check against
  libfec-dev libitpp-dev pocl-opencl-icd mosquitto sqlite3 python3 python3-sgp4 python3-skyfield
  python3-numpy python3-pyproj geographiclib-tools mosquitto-clients libgeographiclib-dev openssl
  python3-scipy python3-pil python3-cbor2 python3-ephem zstd jq nng-utils socat sox curl
  geotiff-bin python3-websocket libhamlib-utils libjpeg-turbo-progs libopenjp2-tools imagemagick
  # a read error injected into a running program (strace -e inject=read:error=EIO)
  strace
  # window tests: an X server with software OpenGL, and a session bus with a fake portal
  xvfb xauth libgl1-mesa-dri dbus-daemon python3-dbus python3-gi
  # locale sources, so a test can build a decimal-comma locale with localedef
  locales
)

# Peers that only the benchmarks compare against, and the competing load for runs of the
# tests on a busy machine: `--bench` adds them; CI skips them.
bench_packages=(
  libliquid-dev gnuradio-dev gnuradio libspng-dev
  libproj-dev libshp-dev
  libgdal-dev python3-numexpr
  stress-ng
)
# What resources/maps/make_world_maps.py makes the shipped map layers and world picture
# from: `--maps` adds them; building, testing and CI need only the files it made.
maps_packages=(
  python3-geopandas xplanet-images
)
for option in "$@"; do
  case "$option" in
    --bench) packages+=("${bench_packages[@]}") ;;
    --maps) packages+=("${maps_packages[@]}") ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "dependencies: all ${#packages[@]} packages present"
