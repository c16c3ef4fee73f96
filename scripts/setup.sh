#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: when every
# package is already there it does nothing (and needs no network).
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libpng-dev
  libhdf5-dev hdf5-plugin-lzf liblzf1 python3-h5py python3-numpy
  qt6-base-dev qt6-base-dev-tools libgl-dev
  xvfb xauth
  clang-format
  clang-14 libclang-rt-14-dev
  pybind11-dev python3-dev python3-numpy python3-pandas python3-distributed python3-tqdm
  python3-pytest python3-setuptools python3-wheel python3-pip python3-venv python3-matplotlib
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
