#!/usr/bin/env bash
# Trials of what a stop or a kill of `corvane pwm` leaves: how often the capped target stays stopped.
# bench/pwm_stop_trials.sh [build-dir] [trials]: for SIGTSTP, SIGSTOP, SIGKILL of corvane alone and
# SIGKILL of corvane and its guard together, and a kill of corvane's cgroup (CGROUP-KILL: corvane runs
# in a cgroup v2 folder of the script's own, killed with cgroup.kill; needs root or a delegated subtree,
# skipped otherwise), caps a busy child of its own at 10 % for 0.5 s, sends the signal, and counts the
# trials where the target is still stopped 1 s later (it is sampled 20 times over that second; stopped
# means stopped in every sample). Everything it starts it ends, and the cgroups it makes it removes.
# KINDS="KILL CGROUP-KILL" picks some of them.
set -u
build="${1:-build}"
trials="${2:-25}"
kinds="${KINDS:-TSTP STOP KILL KILL-BOTH CGROUP-KILL}"
corvane="$build/corvane"
state() { awk '{sub(/.*\) /, ""); print substr($0, 1, 1)}' "/proc/$1/stat" 2>/dev/null; }
# A folder of our own below our cgroup on the cgroup v2 mount the mount table names; empty if none may be made.
tree=""
mount=$(awk '{for (i = 7; i < NF; i++) if ($i == "-") { if ($(i + 1) == "cgroup2") { print $5; exit } break }}' /proc/self/mountinfo)
ours=$(sed -n 's/^0:://p' /proc/self/cgroup)
if [[ -n "$mount" && -n "$ours" ]] && mkdir "$mount${ours%/}/pwm-stop-trials-$$" 2>/dev/null; then
    tree="$mount${ours%/}/pwm-stop-trials-$$"
fi
removeTree() {
    [[ -n "$tree" ]] || return
    for folder in "$tree"/*/; do [[ -d "$folder" ]] && rmdir "$folder"; done
    rmdir "$tree"
}
trap removeTree EXIT
for kind in $kinds; do
    if [[ "$kind" == CGROUP-KILL && -z "$tree" ]]; then
        echo "$kind: skipped, no cgroup v2 folder may be made here"
        continue
    fi
    left=0
    for ((i = 0; i < trials; i++)); do
        sh -c 'while :; do :; done' &
        target=$!
        cgroup=""
        if [[ "$kind" == CGROUP-KILL ]]; then
            cgroup="$tree/tool-$i"
            mkdir "$cgroup"
        fi
        # The tool in a process group of its own, as a shell's job, and for CGROUP-KILL in the cgroup.
        python3 -c 'import os, sys
if sys.argv[1]: open(sys.argv[1] + "/cgroup.procs", "w").write(str(os.getpid()))
os.setpgid(0, 0); os.execv(sys.argv[2], sys.argv[2:])' \
            "$cgroup" "$corvane" pwm "$target" 10 >/dev/null &
        tool=$!
        sleep 0.5
        guard=$(pgrep -P "$tool" -x corvane-guard | head -1)
        case "$kind" in
            TSTP) kill -TSTP "$tool" ;;
            STOP) kill -STOP "$tool" ;;
            KILL) kill -KILL "$tool" ;;
            KILL-BOTH) kill -KILL "$tool" ${guard:+"$guard"} ;;
            CGROUP-KILL) echo 1 >"$cgroup/cgroup.kill" ;;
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
        # The guard, once its work is done, has ended; its cgroup goes when the tree does.
        for ((w = 0; w < 500 && ${#guard} > 0; w++)); do kill -0 "$guard" 2>/dev/null || break; sleep 0.01; done
        [[ -n "$cgroup" ]] && rmdir "$cgroup"
    done
    echo "$kind: target left stopped in $left of $trials trials"
done
