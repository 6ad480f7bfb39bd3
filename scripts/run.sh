#!/usr/bin/env bash
# Installs what is missing, builds the program and the local school services,
# starts the services and runs the program in the given role(s) against them.
#
# Usage: scripts/run.sh [--no-sign-in | --lesson=ID] [teacher|student|supervisor ...]   (default: teacher)
#   bash scripts/run.sh student              one student window
#   bash scripts/run.sh teacher student      a teacher and a student on one machine
#   bash scripts/run.sh --lesson=5001 teacher student   both enter the demo lesson at once
#   bash scripts/run.sh --no-sign-in teacher the login window only
#
# Each role signs in with its demo account of the services (the run script has
# the program type the account into its login window and press sign-in) and
# shows its main window with the week's demo lessons; a person enters the demo
# lesson (teacher-lesson id 5001, the one that runs now) from its card. With
# --lesson=ID each role enters that lesson by itself, the way its card does.
#
# Each role runs from a folder of its own, build/run/<role>/, holding a link to
# the program and its start-up options file "zemiko.json" (the program ends an
# earlier copy of the same program file, and the options file sits beside the
# program), with a home folder of its own (build/run/<role>/home), so that its
# settings, caches, logs and recordings are its own. With two or more roles
# and a display, every role after the first gets its own screen: a nested X
# server window (Xephyr) of 1280x800; without Xephyr the windows share the
# screen. The services keep their data in build/devschool-data (override with
# ZM_DEVSCHOOL_DATA) and are stopped when the last window has closed.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

LESSON=
SIGN_IN=1
ROLES=()
for arg in "$@"; do
  case "$arg" in
    teacher|student|supervisor) ROLES+=("$arg") ;;
    --no-sign-in) SIGN_IN= ;;
    --lesson=[0-9]*) LESSON=${arg#--lesson=} ;;
    *) echo "usage: scripts/run.sh [--no-sign-in | --lesson=ID] [teacher|student|supervisor ...]" >&2; exit 2 ;;
  esac
done
[ ${#ROLES[@]} -eq 0 ] && ROLES=(teacher)
case "$LESSON" in ''|*[!0-9]*) LESSON= ;; esac

bash scripts/install-deps.sh
BUILD=${ZM_BUILD_DIR:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZM_BUILD_TESTS=OFF -DZM_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target zemiko devschool

# Qt WebEngine refuses to run as root with its sandbox on.
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

# The demo accounts of the services.
demo_password() {
  case "$1" in
    teacher) echo teacher123 ;;
    student) echo student123 ;;
    supervisor) echo supervisor123 ;;
  esac
}

app_mode() {
  case "$1" in
    teacher) echo 1 ;;
    student) echo 2 ;;
    supervisor) echo 3 ;;
  esac
}

# One folder per role: the program (a hard link, or a copy across file
# systems), links to everything else that sits beside it, and its options.
prepare_role() {
  local role=$1 dir="$BUILD/run/$1" f
  mkdir -p "$dir"
  for f in "$BUILD"/bin/*; do
    case "$(basename "$f")" in
      zemiko|zemiko.json|upload.json) ;;
      *) ln -sfn "$f" "$dir/$(basename "$f")" ;;
    esac
  done
  # Sound extraction and transcoding run "ffmpeg.exe" beside the program:
  # the build links it to the system's ffmpeg tool in bin/, linked above.
  rm -f "$dir/zemiko"
  ln "$BUILD/bin/zemiko" "$dir/zemiko" 2>/dev/null || cp "$BUILD/bin/zemiko" "$dir/zemiko"
  # The services add their addresses, the certificate to trust and the
  # application keys to this file when they start, and write the storage
  # nodes for recording uploads beside it (upload.json).
  umask 077
  mkdir -p "$dir/home"
  role_options "$role" > "$dir/zemiko.json"
}

# The start-up options of a role, before the services add theirs.
role_options() {
  local role=$1
  printf '{\n    "appMode": "%s",\n    "organization": "zemiko"' "$(app_mode "$role")"
  if [ -n "$SIGN_IN" ]; then
    printf ',\n    "signInAccount": "%s",\n    "signInPassword": "%s"' "$role" "$(demo_password "$role")"
    [ -n "$LESSON" ] && printf ',\n    "enterLesson": "%s"' "$LESSON"
  fi
  printf '\n}\n'
}

# Runs a role's program with its own home (and display, when given).
run_role() {
  local role=$1 display=${2:-${DISPLAY:-}} dir="$BUILD/run/$1"
  HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share" \
    XDG_CACHE_HOME="$dir/home/.cache" DISPLAY="$display" "$dir/zemiko"
}

for role in "${ROLES[@]}"; do
  prepare_role "$role"
done

DATA=${ZM_DEVSCHOOL_DATA:-$BUILD/devschool-data}
mkdir -p "$DATA"
SCHOOL_LOG="$DATA/devschool.log"
FIRST_OPTIONS="$BUILD/run/${ROLES[0]}/zemiko.json"

# The services listen on the ports of the previous run when those are free,
# so that addresses a client keeps in its settings (the courseware host of
# the materials window, for one) stay valid from one run to the next.
PORTS_FILE="$DATA/ports"
PORT_ARGS=()
if [ -f "$PORTS_FILE" ] && read -r OLD_HTTP OLD_HTTPS <"$PORTS_FILE" \
    && [[ $OLD_HTTP =~ ^[0-9]{1,5}$ && $OLD_HTTPS =~ ^[0-9]{1,5}$ ]]; then
  PORT_ARGS=(--port "$OLD_HTTP" --https-port "$OLD_HTTPS")
fi
start_school() {
  "$BUILD/bin/devschool" --data "$DATA" --client-options "$FIRST_OPTIONS" "$@" >"$SCHOOL_LOG" 2>&1 &
  SCHOOL_PID=$!
}
start_school "${PORT_ARGS[@]}"
CLIENT_PIDS=()
NESTED_PIDS=()

cleanup() {
  local pid
  for pid in "${CLIENT_PIDS[@]}" "${NESTED_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  if kill -0 "$SCHOOL_PID" 2>/dev/null; then
    kill "$SCHOOL_PID" 2>/dev/null || true
    wait "$SCHOOL_PID" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The services print their addresses once they listen.
for _ in $(seq 1 300); do
  grep -q '^api ' "$SCHOOL_LOG" 2>/dev/null && break
  if ! kill -0 "$SCHOOL_PID" 2>/dev/null && [ ${#PORT_ARGS[@]} -gt 0 ]; then
    # The old ports are taken: any free ones.
    PORT_ARGS=()
    start_school
    continue
  fi
  if ! kill -0 "$SCHOOL_PID" 2>/dev/null; then
    echo "devschool did not start:" >&2
    cat "$SCHOOL_LOG" >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -q '^api ' "$SCHOOL_LOG"; then
  echo "devschool did not report its address" >&2
  exit 1
fi
echo "local school services: $(grep '^api ' "$SCHOOL_LOG" | cut -d' ' -f2) (data in $DATA)"
port_of() { grep "^$1 " "$SCHOOL_LOG" | head -n1 | sed -e 's/.*:\([0-9]*\)$/\1/'; }
echo "$(port_of http) $(port_of https)" >"$PORTS_FILE"

# The other roles get the same addresses with their own role and account
# (the options file of the first role holds every address a client needs).
for role in "${ROLES[@]:1}"; do
  sed -e "s/\"appMode\": \"[0-9]\"/\"appMode\": \"$(app_mode "$role")\"/" \
      -e "s/\"signInAccount\": \"[a-z]*\"/\"signInAccount\": \"$role\"/" \
      -e "s/\"signInPassword\": \"[a-z0-9]*\"/\"signInPassword\": \"$(demo_password "$role")\"/" \
      "$FIRST_OPTIONS" > "$BUILD/run/$role/zemiko.json"
  # The storage nodes that recordings are uploaded to, beside the program.
  cp "$BUILD/run/${ROLES[0]}/upload.json" "$BUILD/run/$role/upload.json"
done

# Every role after the first on a screen of its own, when a nested X server
# is there: sets ROLE_DISPLAY. The nested screens line up from the desktop's
# right edge leftwards (the first role's windows open in the middle), where
# the desktop's size is known; otherwise the window manager places them.
role_display() {
  local index=$1 n geometry=1280x800 width
  ROLE_DISPLAY=${DISPLAY:-}
  if [ "$index" -eq 0 ] || [ -z "${DISPLAY:-}" ] || ! command -v Xephyr >/dev/null; then
    return
  fi
  width=$(xdpyinfo 2>/dev/null | awk '/dimensions:/ { split($2, d, "x"); print d[1]; exit }' || true)
  if [[ $width =~ ^[0-9]+$ ]] && [ "$width" -ge $((1280 * index)) ]; then
    geometry="1280x800+$((width - 1280 * index))+0"
  fi
  for n in $(seq 20 60); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xephyr ":$n" -screen "$geometry" -title "zemiko ${ROLES[$index]}" -nolisten tcp >/dev/null 2>&1 &
    NESTED_PIDS+=($!)
    for _ in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
    ROLE_DISPLAY=":$n"
    return
  done
}

rc=0
if [ ${#ROLES[@]} -eq 1 ]; then
  run_role "${ROLES[0]}" || rc=$?
else
  for i in "${!ROLES[@]}"; do
    role_display "$i"
    run_role "${ROLES[$i]}" "$ROLE_DISPLAY" &
    CLIENT_PIDS+=($!)
  done
  for pid in "${CLIENT_PIDS[@]}"; do
    wait "$pid" || rc=$?
  done
  CLIENT_PIDS=()
fi
exit "$rc"
