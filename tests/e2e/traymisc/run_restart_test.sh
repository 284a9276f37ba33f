#!/usr/bin/env bash
# scripts/run across a restart: the program is replaced by a new process started
# with --replace (as a language change does) and the first one ends; the local
# service must stay reachable for the new one, and stop once it has ended too.
# Started again while the program runs, scripts/run starts nothing; and it stops
# only the service it started, even when the data folder names another one by then.
# Usage: run_restart_test.sh SOURCE_DIR BUILD_DIR. Every wait is bounded.
set -euo pipefail
root="$1"
build="$2"
binary="$(readlink -f "$build/ui/nubilo")"
work="$(mktemp -d)"
first=""
second=""
runner=""
service=""
foreign=""

cleanup() {
  for pid in $second $first $runner; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for port in $service $foreign; do
    "$build/localservice/vaelstor-localservice" --stop --port "$port" >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- scripts/run said:"
  cat "$work/run.out" 2>/dev/null || true
  exit 1
}

# Waits up to $1 tenths of a second for the command to succeed.
wait_for() {
  local tries="$1"
  shift
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# The program started by scripts/run: its child running the binary.
find_first() {
  local proc _pid _name _state ppid
  for proc in /proc/[0-9]*; do
    [ "$proc/exe" -ef "$binary" ] 2>/dev/null || continue
    read -r _pid _name _state ppid _ <"$proc/stat" 2>/dev/null || continue
    if [ "$ppid" = "$runner" ]; then
      first="${proc#/proc/}"
      return 0
    fi
  done
  return 1
}

# Whether the service on the port given (default: the one the port file names) answers.
service_answers() {
  local port="${1:-}" reply
  [ -n "$port" ] || port="$(cat "$work/data/port")"
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf 'GET /weblogs HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  IFS= read -r reply <&3 || true
  exec 3<&- 3>&-
  [[ "$reply" == HTTP/1.?" 200"* ]]
}

service_gone() { ! service_answers "$@" 2>/dev/null; }
runner_said_restarted() { grep -q "the program was restarted" "$work/run.out"; }
runner_ended() { ! kill -0 "$runner" 2>/dev/null; }

mkdir -p "$work/home" "$work/config" "$work/tmp" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime"
export QT_QPA_PLATFORM=offscreen NUBILO_RUN_NO_SETUP=1 NUBILO_BUILD_DIR="$build"
export NUBILO_LOCALSERVICE_DATA="$work/data" NUBILO_LOCALSERVICE_TIME_LIMIT=300

"$root/scripts/run" --noupdate >"$work/run.out" 2>&1 &
runner=$!
wait_for 600 find_first || fail "the program did not start"
wait_for 100 service_answers || fail "the service does not answer"
service="$(cat "$work/data/port")"
wait_for 100 test -s "$work/runtime/Nubilo.lock" || fail "the program took no instance lock"

# Started again while the program runs: nothing new, the running service untouched.
again=0
timeout 120 "$root/scripts/run" --noupdate >"$work/again.out" 2>&1 || again=$?
[ "$again" = 0 ] || fail "a second scripts/run ended with $again: $(cat "$work/again.out")"
grep -q "the program already runs (process $first)" "$work/again.out" || fail "a second scripts/run said: $(cat "$work/again.out")"
[ "$(cat "$work/data/port")" = "$service" ] || fail "a second scripts/run changed the port file"
service_answers "$service" || fail "the service stopped after a second scripts/run"

# Someone starts another service on the same data folder; its port file now names that one.
"$root/scripts/localservice" "$work/data" --background --log "$work/foreign.log" >/dev/null
foreign="$(cat "$work/data/port")"
[ "$foreign" != "$service" ] || fail "the other service took the same port"

# The restart: a new instance with the first one's environment and --replace...
mapfile -d '' environment <"/proc/$first/environ"
env -i "${environment[@]}" "$binary" --noupdate --replace >/dev/null 2>&1 &
second=$!
second_started() { [ "/proc/$second/exe" -ef "$binary" ]; }
wait_for 100 second_started || fail "the restarted program did not start"
# ...then the first one ends.
kill -TERM "$first"
wait_for 300 runner_said_restarted || fail "scripts/run did not wait for the restarted program"
service_answers "$service" || fail "the service stopped while the restarted program runs"
kill -0 "$second" 2>/dev/null || fail "the restarted program is not running"

# Once the last instance has ended, scripts/run ends and takes the service along.
kill -TERM "$second"
wait_for 300 runner_ended || fail "scripts/run did not end after the last instance"
wait_for 100 service_gone "$service" || fail "the service still runs after scripts/run ended"
service_answers "$foreign" || fail "scripts/run stopped a service it did not start"
echo "1 passed, 0 failed"
