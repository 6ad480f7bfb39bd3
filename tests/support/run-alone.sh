#!/usr/bin/env bash
# run-alone.sh PROGRAM [ARGUMENTS...]
#
# Runs one test program in a process group of its own and, once it has ended,
# kills whatever it left in that group: helper processes of a web engine, a
# program the test started, or a child forked by one of them that never got
# to run (a fork in a process with many threads can hang before its exec
# under the address sanitizer, spinning on a lock another thread held). Such
# a stray would keep the test's output open, and CTest would wait on it until
# the test's time-out although the test itself had passed.
#
# The program's exit status is this script's.
set -u
setsid "$@" &
group=$!
end_group() { kill -KILL -- "-$group" 2>/dev/null; }
trap 'end_group; exit 143' TERM INT
trap end_group EXIT
wait "$group"
