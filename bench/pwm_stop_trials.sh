#!/usr/bin/env bash
# Trials of what a stop or a kill of `corvane pwm` leaves: how often the capped target stays stopped.
# bench/pwm_stop_trials.sh [build-dir] [trials]: for SIGTSTP, SIGSTOP, SIGKILL of corvane alone and
# SIGKILL of corvane and its guard together, caps a busy child of its own at 10 % for 0.5 s, sends
# the signal, and counts the trials where the target is still stopped 1 s later (it is sampled 20
# times over that second; stopped means stopped in every sample). Everything it starts it ends.
set -u
build="${1:-build}"
trials="${2:-25}"
corvane="$build/corvane"
state() { awk '{sub(/.*\) /, ""); print substr($0, 1, 1)}' "/proc/$1/stat" 2>/dev/null; }
for kind in TSTP STOP KILL KILL-BOTH; do
    left=0
    for ((i = 0; i < trials; i++)); do
        sh -c 'while :; do :; done' &
        target=$!
        python3 -c 'import os, sys; os.setpgid(0, 0); os.execv(sys.argv[1], sys.argv[1:])' \
            "$corvane" pwm "$target" 10 >/dev/null &
        tool=$!
        sleep 0.5
        guard=$(pgrep -P "$tool" -x corvane-guard | head -1)
        case "$kind" in
            TSTP) kill -TSTP "$tool" ;;
            STOP) kill -STOP "$tool" ;;
            KILL) kill -KILL "$tool" ;;
            KILL-BOTH) kill -KILL "$tool" ${guard:+"$guard"} ;;
        esac
        stopped=0
        for ((s = 0; s < 20; s++)); do
            [[ "$(state "$target")" == T ]] && stopped=$((stopped + 1))
            sleep 0.05
        done
        [[ $stopped -eq 20 ]] && left=$((left + 1))
        kill -CONT "$tool" 2>/dev/null
        kill -KILL "$tool" 2>/dev/null
        kill -CONT "$target" 2>/dev/null
        kill -KILL "$target" 2>/dev/null
        wait "$tool" "$target" 2>/dev/null
    done
    echo "$kind: target left stopped in $left of $trials trials"
done
