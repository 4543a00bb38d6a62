#!/usr/bin/env bash
# Installs every Debian package the project needs. Quick when all is there.
set -euo pipefail
PKGS=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql libgl-dev
  postgresql libpq-dev
  libssl-dev openssl libcurl4-openssl-dev libssh-dev
  libbenchmark-dev
  xvfb xauth fonts-dejavu-core openbox x11-utils
  python3-pyftpdlib python3-openssl openssh-server
  iproute2 util-linux
  poppler-utils
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
