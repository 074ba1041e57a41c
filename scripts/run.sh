#!/usr/bin/env bash
# Installs what is missing, builds the program (with the pages it embeds) and
# starts it:
# on the current X display when there is one (through XWayland on a Wayland
# desktop), otherwise on a virtual display under Xvfb, saying so.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target korvane-desktop

program="$here/build/korvane-desktop"
# The desktop stand-ins work with X11 windows.
export GDK_BACKEND=x11
if [ -n "${DISPLAY:-}" ]; then
  exec "$program" "$@"
fi
echo "No X display found: starting Korvane Desktop under Xvfb, a virtual display that shows nothing on screen." >&2
# The tray menu lives on the session bus; a virtual display has none of its own.
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$program" "$@"
