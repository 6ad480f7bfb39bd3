#!/usr/bin/env bash
# Installs what is missing, builds the program and the local school services,
# starts the services and runs the program in the given role(s) against them.
#
# Usage: scripts/run.sh [--no-lesson | --lesson=ID] [teacher|student|supervisor ...]   (default: teacher)
#   bash scripts/run.sh student              one student window
#   bash scripts/run.sh teacher student      a teacher and a student on one machine, in the demo lesson
#   bash scripts/run.sh --no-lesson teacher  the login window only
#
# Each role signs in with its demo account of the services and enters the demo
# lesson that runs now (teacher-lesson id 5001, or ID) through the real
# sign-in and lesson requests; with --no-lesson the program waits at its
# login window instead.
#
# Each role runs from a folder of its own, build/run/<role>/, holding a link to
# the program and its start-up options file "zemiko.json" (the program ends an
# earlier copy of the same program file, and the options file sits beside the
# program). The services keep their data in build/devschool-data (override with
# ZM_DEVSCHOOL_DATA) and are stopped when the last window has closed.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

LESSON=5001
ROLES=()
for arg in "$@"; do
  case "$arg" in
    teacher|student|supervisor) ROLES+=("$arg") ;;
    --no-lesson) LESSON= ;;
    --lesson=[0-9]*) LESSON=${arg#--lesson=} ;;
    *) echo "usage: scripts/run.sh [--no-lesson | --lesson=ID] [teacher|student|supervisor ...]" >&2; exit 2 ;;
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
      zemiko|zemiko.json) ;;
      *) ln -sfn "$f" "$dir/$(basename "$f")" ;;
    esac
  done
  # Sound extraction and transcoding run "ffmpeg.exe" beside the program:
  # the build links it to the system's ffmpeg tool in bin/, linked above.
  rm -f "$dir/zemiko"
  ln "$BUILD/bin/zemiko" "$dir/zemiko" 2>/dev/null || cp "$BUILD/bin/zemiko" "$dir/zemiko"
  # The services add their addresses, the certificate to trust and the
  # application keys to this file when they start.
  umask 077
  if [ -n "$LESSON" ]; then
    printf '{\n    "appMode": "%s",\n    "organization": "zemiko",\n    "lessonEntryId": "%s",\n    "lessonEntryAccount": "%s",\n    "lessonEntryPassword": "%s"\n}\n' \
      "$(app_mode "$role")" "$LESSON" "$role" "$(demo_password "$role")" > "$dir/zemiko.json"
  else
    printf '{\n    "appMode": "%s",\n    "organization": "zemiko"\n}\n' "$(app_mode "$role")" > "$dir/zemiko.json"
  fi
}

for role in "${ROLES[@]}"; do
  prepare_role "$role"
done

DATA=${ZM_DEVSCHOOL_DATA:-$BUILD/devschool-data}
mkdir -p "$DATA"
SCHOOL_LOG="$DATA/devschool.log"
FIRST_OPTIONS="$BUILD/run/${ROLES[0]}/zemiko.json"

"$BUILD/bin/devschool" --data "$DATA" --client-options "$FIRST_OPTIONS" >"$SCHOOL_LOG" 2>&1 &
SCHOOL_PID=$!
CLIENT_PIDS=()

cleanup() {
  local pid
  for pid in "${CLIENT_PIDS[@]}"; do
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

# The signalling client finds the relay of the services through the environment.
ZM_SIGNAL_RELAY_URL=$(grep '^relay ' "$SCHOOL_LOG" | cut -d' ' -f2 || true)
export ZM_SIGNAL_RELAY_URL
ZM_LIVE_BROKER_URL=$(grep "^media " "$SCHOOL_LOG" | cut -d" " -f2 || true)
export ZM_LIVE_BROKER_URL

# The other roles get the same settings with their own role.
for role in "${ROLES[@]:1}"; do
  sed -e "s/\"appMode\": \"[0-9]\"/\"appMode\": \"$(app_mode "$role")\"/" \
      -e "s/\"lessonEntryAccount\": \"[a-z]*\"/\"lessonEntryAccount\": \"$role\"/" \
      -e "s/\"lessonEntryPassword\": \"[a-z0-9]*\"/\"lessonEntryPassword\": \"$(demo_password "$role")\"/" \
      "$FIRST_OPTIONS" > "$BUILD/run/$role/zemiko.json"
done

rc=0
if [ ${#ROLES[@]} -eq 1 ]; then
  "$BUILD/run/${ROLES[0]}/zemiko" || rc=$?
else
  for role in "${ROLES[@]}"; do
    "$BUILD/run/$role/zemiko" &
    CLIENT_PIDS+=($!)
  done
  for pid in "${CLIENT_PIDS[@]}"; do
    wait "$pid" || rc=$?
  done
  CLIENT_PIDS=()
fi
exit "$rc"
