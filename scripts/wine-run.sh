#!/usr/bin/env bash
# Runs one Windows test executable under wine. The caller provides WINEPREFIX
# (a throw-away one) and a display; wine's own chatter is kept off stderr.
set -u
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
