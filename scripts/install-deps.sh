#!/usr/bin/env bash
# Installs the Debian packages Murvane needs. Calls apt-get only when
# something is missing, so a second run on a complete machine does nothing
# and says so.
#
#   install-deps.sh             everything: building, testing, benchmarking,
#                               fuzzing and running (what `make test` uses)
#   install-deps.sh --runtime   only what building and running the two
#                               programs needs (what `make run` uses)
set -euo pipefail

RUNTIME_PACKAGES=(
  # build
  build-essential cmake pkg-config
  # engine
  libjpeg62-turbo-dev zlib1g-dev libsodium-dev
  # command-line program
  libcli11-dev nlohmann-json3-dev
  # desktop program and the image pass: Qt, its X11 platform plug-in and the
  # SVG icon loader
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-qpa-plugins
)
TEST_PACKAGES=(
  # tests, benchmarks, cross-checks, screenshots
  libgtest-dev libgmock-dev libbenchmark-dev libjpeg-turbo-progs
  xvfb xauth x11-apps imagemagick
  # the validators of the menu entry and the AppStream metainfo
  desktop-file-utils appstream
  # fuzzing and sanitizers
  clang libclang-rt-14-dev
)

case "${1:-}" in
  --runtime) PACKAGES=("${RUNTIME_PACKAGES[@]}") ;;
  "" | --all | --test) PACKAGES=("${RUNTIME_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *)
    echo "usage: $0 [--runtime | --test]" >&2
    exit 2
    ;;
esac

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages are already installed; nothing to do."
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "install-deps: done."
