#!/usr/bin/env bash
# Installs what the build and the tests need, only where it is missing.
# Safe to run again: each step checks first. whipper is there for its
# accuraterip-checksum, which the checksum tests compare with; GNU parallel,
# Slurm and munge for the tests of the collection's job scripts.
set -euo pipefail

need=()
have() { command -v "$1" >/dev/null 2>&1; }
pkg_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

for p in cmake g++ make googletest libgtest-dev \
         g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
         wine64 xvfb xdotool imagemagick locales fonts-ipafont-gothic fonts-wine \
         clang libclang-rt-14-dev pkg-config dpkg-dev \
         sox ffmpeg flac libflac-dev zlib1g-dev libz-mingw-w64-dev python3 \
         whipper parallel slurm-wlm munge; do
  pkg_installed "$p" || need+=("$p")
done

if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}" >&2
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# Wine takes its ANSI code page from the locale: ja_JP.UTF-8 gives code page
# 932, en_US.UTF-8 code page 1252 (the tests run under both).
for wine_locale in ja_JP en_US; do
  if ! locale -a 2>/dev/null | grep -qi "^$wine_locale\.utf-\?8\$"; then
    if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
    $SUDO sed -i "s/^# *\($wine_locale.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -q "^$wine_locale.UTF-8 UTF-8" /etc/locale.gen || echo "$wine_locale.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen >/dev/null
  fi
done

# libFLAC for the Windows build: built once with mingw-w64 from Debian's flac
# source package.
bash "$(dirname "$0")/build_libflac_win.sh"
