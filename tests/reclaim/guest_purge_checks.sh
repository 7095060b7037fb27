#!/bin/sh
# Runs inside the test guest (tests/guest/guest.py run --scenario plain), as root:
#   guest_purge_checks.sh BUILD_DIR
# `corvane purge` run by an ordinary user makes Cached fall: through the privileged helper where
# polkit allows that user, else by reclaiming the user's own delegated cgroup v2 group; a user with
# neither is told why and nothing claims an effect. One line per check; exits 1 if any failed.
. "$(dirname "$0")/../guest/guest_services.sh"
build="$1"
failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The product as installed: the executable with its helper beside it, and the helper's polkit action.
prefix=/opt/corvane
mkdir -p $prefix/bin
cp "$build/corvane" "$build/corvane-helper" $prefix/bin/
corvane=$prefix/bin/corvane
mkdir -p /usr/share/polkit-1/actions
sed "s|<annotate key=\"org.freedesktop.policykit.exec.path\">[^<]*<|<annotate key=\"org.freedesktop.policykit.exec.path\">$prefix/bin/corvane-helper<|" \
  "$build/com.corvane.helper.policy" > /usr/share/polkit-1/actions/com.corvane.helper.policy

guest_system_bus || fail "no system bus"
guest_polkitd || fail "no polkitd"
for who in corvhelped corvdelegated corvplain; do guest_add_user "$who"; done
guest_polkit_allow corvhelped com.corvane.helper || fail "polkit did not take the rule for corvhelped"

# A delegated group, as a user service manager gets one: the memory controller on, the folder and
# the files a delegate may write owned by the user.
cg=/sys/fs/cgroup
echo +memory > $cg/cgroup.subtree_control || fail "the memory controller could not be enabled"
mkdir -p $cg/corvane-delegated
for f in "" /cgroup.procs /cgroup.subtree_control /memory.reclaim; do
  chown corvdelegated "$cg/corvane-delegated$f" || fail "could not delegate $cg/corvane-delegated$f"
done

cached_mb() { awk '/^Cached:/ { print int($2 / 1024) }' /proc/meminfo; }
# Reading a host file through the caching 9p mount fills the page cache with clean, droppable pages
# charged to the reader's group. The file must be one every user may read: the build folder may sit in
# a private one.
filler="$(find /usr/lib/x86_64-linux-gnu /usr/lib /usr/bin -maxdepth 1 -type f -size +64M -perm -004 2>/dev/null | head -n 1)"
[ -n "$filler" ] || fail "no file of 64 MB that every user may read under /usr/lib or /usr/bin"

# who group(or "") -> runs purge after filling the cache as that user; sets out, before, after.
purge_as() {
  who="$1"; group="$2"
  script='head -c 67108864 "$1" > /dev/null; awk "/^Cached:/ { print int(\$2 / 1024) }" /proc/meminfo; "$2" purge'
  if [ -n "$group" ]; then
    out="$(sh -c 'echo $$ > "$0/cgroup.procs" && exec setpriv --reuid="$1" --regid="$1" --init-groups env -i HOME="/home/$1" PATH=/usr/bin:/bin sh -c "$2" sh "$3" "$4"' \
      "$group" "$who" "$script" "$filler" "$corvane" 2>&1)"
  else
    out="$(setpriv --reuid="$who" --regid="$who" --init-groups env -i HOME="/home/$who" PATH=/usr/bin:/bin \
      sh -c "$script" sh "$filler" "$corvane" 2>&1)"
  fi
  before="$(printf '%s\n' "$out" | head -n 1)"
  out="$(printf '%s\n' "$out" | tail -n +2)"
  after="$(cached_mb)"
  echo "--- $who: Cached $before MB before the purge, $after MB after"
  printf '%s\n' "$out"
}

expect_done() { # who
  first="$(printf '%s\n' "$out" | head -n 1)"
  last="$(printf '%s\n' "$out" | tail -n 1)"
  [ "$first" = "Purging inactive RAM caches..." ] && pass "the purge announces itself ($1)" ||
    fail "the purge as $1 began with '$first'"
  case "$last" in
    "Done. Freed "*" MB of page cache (cached "*) pass "the purge says what it freed ($1)" ;;
    *) fail "the purge as $1 ended with '$last'" ;;
  esac
  # 64 MB of the file were read just before: most of them go.
  if [ $((before - after)) -ge 40 ]; then pass "Cached fell by $((before - after)) MB ($1)"
  else fail "Cached fell by $((before - after)) MB only ($1)"; fi
}

purge_as corvhelped ""
expect_done "corvhelped, through the helper"

# Root's own cached pages lie outside the user's group: reclaiming that group leaves them.
cat "$build/corvane" > /dev/null
purge_as corvdelegated $cg/corvane-delegated
expect_done "corvdelegated, its own group"
root_file_mb=$(( $(stat -c %s "$build/corvane") / 1048576 ))
if [ $((before - after)) -lt $((64 + root_file_mb / 2)) ]; then pass "the pages root cached outside the group stay"
else fail "Cached fell by $((before - after)) MB: more than the group's 64 MB, so not only the group was reclaimed"; fi

purge_as corvplain ""
last="$(printf '%s\n' "$out" | tail -n 1)"
case "$last" in
  "Purge failed: "*"dropping the system's page cache needs root, and no cgroup v2 memory group of this user's can be reclaimed here.")
    pass "a user with neither the helper nor a group of its own is told why" ;;
  *) fail "the purge as corvplain ended with '$last'" ;;
esac
printf '%s\n' "$out" | grep -q "^Done\." && fail "the refused purge claims it was done"

rmdir $cg/corvane-delegated 2>/dev/null
guest_stop_services
echo "$failures failed"
[ "$failures" = 0 ]
