#!/usr/bin/env sh
# Runs a command in a network namespace of its own with only loopback up.
# The program allows one running instance per user through an abstract
# socket, and abstract sockets belong to a network namespace: each end-to-end
# test gets its own, so it neither hands over to another test's program (or
# the user's) nor takes their links. The relay simulator lives in there too.
set -eu
if [ "$(id -u)" = 0 ]; then
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec unshare --net --map-root-user -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
