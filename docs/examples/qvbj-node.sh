#!/bin/sh
# A launcher script for BBS packages that run a door as "SCRIPT NODE [SOCKET]" and leave
# its other settings to the script: it starts qvbj in its folder with the node's own door
# configuration (NODE1.CFG for node 1). Copy it into the door's folder, make it
# executable and name it as the door's command. The socket, when the BBS hands one over,
# is named in the node's DOOR32.SYS; the door takes it from there.
cd "$(dirname "$0")" || exit 1
exec qvbj --drive-c=/bbs "NODE$1.CFG"
