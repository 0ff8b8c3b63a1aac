#!/usr/bin/env bash
# Writes PNG pictures of the program's windows so that a person can look at
# them: the main window with three members (one online, one connecting, one
# refused), its menus, the action page, the connection-state page, each
# member dialog (with an invitation, a pinned and a refused identity), the
# notice of a refused identity, each page of the settings dialog, the debug
# window's two pages (alice runs with /debug), the buddy icon options, the
# first run's login dialog with the service address, the refusals it can show,
# the messages of a taken port and of an account change the service refused,
# the prompt of a file transfer that resumes (bob sends alice the rest of a
# file she accepted before, and she asked to be asked again), and each tab of
# the main window at its smallest size.
# Runs programs under Xvfb on 127.0.0.1: "alice", whose windows are pictured,
# "bob", her online member, and "dave", whose identity is not the one alice
# has pinned for him. The pictures are taken in English (OUTPUT-FOLDER) and
# in Japanese (OUTPUT-FOLDER/japanese). Not part of the tests.
# Usage: scripts/screenshot.sh [OUTPUT-FOLDER]   (default: build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${BUILD_DIR:-build}
OUT=$(realpath -m "${1:-$BUILD_DIR/screenshots}")
BIN="$ROOT/$BUILD_DIR/bin"
[ -x "$BIN/tarnix" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (Debian package xvfb)" >&2; exit 1; }

WORK=$(mktemp -d /tmp/tarnix-shots.XXXXXX)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
PORT_A=$(free_port); PORT_B=$(free_port); PORT_C=$(free_port); PORT_D=$(free_port)

# "carol" never gets past connecting: her listener's queue is full, so the
# connection request is never answered.
python3 - "$PORT_C" <<'PY' &
import socket, sys, time
port = int(sys.argv[1])
server = socket.socket()
server.bind(("127.0.0.1", port))
server.listen(0)
fillers = []
for _ in range(4):
    c = socket.socket(); c.setblocking(False)
    try: c.connect(("127.0.0.1", port))
    except BlockingIOError: pass
    fillers.append(c)
time.sleep(300)
PY
PIDS+=($!)

member() {  # name dispname addr port auth [pinned-fingerprint]
  local pin=""
  [ -n "${6:-}" ] && pin="<fingerprint>$6</fingerprint>"
  printf '    <member><name>%s</name><dispname>%s</dispname><port>%s</port><addr>%s</addr><auth>%s</auth><anonymous>0</anonymous>%s</member>\n' "$1" "$2" "$4" "$3" "$5" "$pin"
}

prepare() {  # folder user port members-xml [language] [plugin-settings-xml]
  local folder=$1 user=$2 port=$3 members=$4 language=${5:-english} plugins=${6:-}
  mkdir -p "$folder/config"
  cp -r "$BIN/tarnix" "$BIN/plugins" "$folder/"
  [ -d "$BIN/language" ] && cp -r "$BIN/language" "$folder/"
  "$BIN/tarnix-config" default | python3 -c '
import sys
text = sys.stdin.read()
user, port, members, language, plugins = sys.argv[1:6]
text = text.replace("<memberList/>", "<memberList>\n" + members + "  </memberList>")
text = text.replace("<port>8007</port>", "<port>" + port + "</port>", 1)
text = text.replace("<name></name>", "<name>" + user + "</name>", 1)
text = text.replace("<pass></pass>", "<pass>secret</pass>", 1)
text = text.replace("<dispname></dispname>", "<dispname>" + user.capitalize() + "</dispname>", 1)
text = text.replace("<configured>0</configured>", "<configured>1</configured>")
text = text.replace("<vercheck>1</vercheck>", "<vercheck>0</vercheck>")
text = text.replace("<launchnum>0</launchnum>", "<launchnum>1</launchnum>")
text = text.replace("<language>japanese</language>", "<language>" + language + "</language>")
text = text.replace("<plugin></plugin>", "<plugin>" + plugins + "</plugin>")
print(text)
' "$user" "$port" "$members" "$language" "$plugins" | "$BIN/tarnix-config" write "$folder/config/config.dat"
}

# The identity alice believes dave has; dave's own is another, so his link is refused.
DAVE_PIN=$(python3 -c 'import base64, os; print(base64.b32encode(os.urandom(32)).decode().rstrip("="))')
ALICE_MEMBERS="$(member bob 'Bob' 127.0.0.1 "$PORT_B" key-of-bob)
$(member carol 'Carol &lt;b&gt;work&lt;/b&gt;' 127.0.0.1 "$PORT_C" '')
$(member dave 'Dave' 127.0.0.1 "$PORT_D" '' "$DAVE_PIN")"

prepare "$WORK/bob" bob "$PORT_B" "$(member alice Alice '' 0 '')"

# A transfer cut at 390 MiB of 1 GiB: bob still has it to send, alice has the
# partial file and the offer she accepted (sparse files: no data is written).
TRANSFER=$(python3 -c 'import os; print(os.urandom(16).hex())')
mkdir -p "$WORK/source" "$WORK/alice-downloads/.tarnix-partial"
chmod 700 "$WORK/alice-downloads/.tarnix-partial"
truncate -s 1G "$WORK/source/holidays.mkv"
python3 - "$TRANSFER" "$WORK" <<'PY'
import hashlib, os, sys
transfer, work = sys.argv[1], sys.argv[2]
size, name = 1 << 30, "holidays.mkv"
offer = f"transfer: {transfer}\nname: {name}\nsize: {size}\n".encode()
with open(f"{work}/bob/config/file-outgoing.txt", "w") as out:
    out.write(f"{transfer}\t{size}\t1\talice\t{name}\t{work}/source/{name}\n")
os.makedirs(f"{work}/alice/config", exist_ok=True)
with open(f"{work}/alice-incoming.txt", "w") as out:
    out.write(f"{transfer}\t{size}\t{hashlib.sha256(offer).hexdigest()}\tbob\t{name}\n")
partial = hashlib.sha256(b"bob").hexdigest()[:32] + "-" + transfer + ".part"
path = f"{work}/alice-downloads/.tarnix-partial/{partial}"
with open(path, "wb") as out:
    out.truncate(390 << 20)
os.chmod(path, 0o600)
PY
prepare "$WORK/dave" dave "$PORT_D" ""
QT_QPA_PLATFORM=offscreen "$WORK/bob/tarnix" /offline >"$WORK/bob.out" 2>&1 &
PIDS+=($!)
QT_QPA_PLATFORM=offscreen "$WORK/dave/tarnix" /offline >"$WORK/dave.out" 2>&1 &
PIDS+=($!)

tour() {  # language output-folder
  prepare "$WORK/alice" alice "$PORT_A" "$ALICE_MEMBERS" "$1" '<file resume="ask"/>'
  install -m 600 "$WORK/alice-incoming.txt" "$WORK/alice/config/file-incoming.txt"
  # Bob's picture as Alice has received it.
  mkdir -p "$WORK/alice/config/bubbyicon"
  cp "$BIN/plugins/system/bubbyicon/cat.bmp" "$WORK/alice/config/bubbyicon/bob.bmp"
  cp "$BIN/plugins/system/bubbyicon/smile.bmp" "$WORK/alice/config/bubbyicon/myself.bmp"
  mkdir -p "$2"
  rm -f "$2"/*.png
  XDG_DOWNLOAD_DIR="$WORK/alice-downloads" TARNIX_SCREENSHOT_OFFER=1 \
    TARNIX_SCREENSHOT_DIR="$2" timeout 60 xvfb-run -a -s "-screen 0 1024x768x24" \
    "$WORK/alice/tarnix" /offline /debug >"$WORK/alice.out" 2>&1 || {
    echo "the program did not finish its tour ($1); its output:" >&2
    cat "$WORK/alice.out" >&2
    exit 1
  }
  ls -1 "$2"/*.png
}

tour english "$OUT"
tour japanese "$OUT/japanese"
