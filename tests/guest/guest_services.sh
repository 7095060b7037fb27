# Sourced by a script that runs inside the test guest (as root, in the overlay of the host's root):
#   . tests/guest/guest_services.sh
#   guest_system_bus && guest_polkitd && guest_power_profiles_daemon
#   guest_add_user tester && guest_polkit_allow tester [ACTION-ID]; guest_ppd_get; guest_ppd_set P
#   ... ; guest_stop_services
# Each start waits until its service is on the system bus (at most GUEST_SERVICE_WAIT seconds) and
# fails saying why otherwise. The bus is at /run/dbus/system_bus_socket, where the set-uid pkexec
# looks. Everything is the guest's own: the host's bus, users and /etc are untouched.

GUEST_SERVICE_WAIT="${GUEST_SERVICE_WAIT:-30}"
guest_service_pids=""

guest_wait_for() { # description command...
  what="$1"; shift
  tries=$((GUEST_SERVICE_WAIT * 10))
  while [ "$tries" -gt 0 ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  echo "guest_services: $what did not happen within $GUEST_SERVICE_WAIT s" >&2
  return 1
}

guest_on_bus() { # well-known name
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

guest_system_bus() {
  mkdir -p /run/dbus
  dbus-daemon --system --fork --print-pid=3 --nopidfile 3>/tmp/guest-dbus.pid || {
    echo "guest_services: dbus-daemon --system did not start" >&2; return 1; }
  guest_service_pids="$guest_service_pids $(cat /tmp/guest-dbus.pid)"
  guest_wait_for "the system bus" guest_on_bus org.freedesktop.DBus
}

guest_start_on_bus() { # name log command...
  name="$1"; log="$2"; shift 2
  "$@" >"$log" 2>&1 &
  guest_service_pids="$guest_service_pids $!"
  guest_wait_for "$name on the system bus" guest_on_bus "$name" || { cat "$log" >&2; return 1; }
}

guest_polkitd() {
  guest_start_on_bus org.freedesktop.PolicyKit1 /tmp/guest-polkitd.log /usr/lib/polkit-1/polkitd --no-debug
}

guest_power_profiles_daemon() {
  guest_start_on_bus net.hadess.PowerProfiles /tmp/guest-ppd.log /usr/libexec/power-profiles-daemon
}

# An ordinary user with a home and no password (su from root needs none). Written straight into
# the guest's /etc: useradd takes seconds under emulation.
guest_add_user() { # name
  id "$1" >/dev/null 2>&1 && return 0
  uid=1000
  while cut -d: -f3 /etc/passwd | grep -qx "$uid" || cut -d: -f3 /etc/group | grep -qx "$uid"; do
    uid=$((uid + 1))
  done
  echo "$1:x:$uid:$uid::/home/$1:/bin/sh" >>/etc/passwd
  echo "$1:x:$uid:" >>/etc/group
  [ -f /etc/shadow ] && echo "$1:!:19000:0:99999:7:::" >>/etc/shadow
  mkdir -p "/home/$1" && chown "$uid:$uid" "/home/$1"
}

# power-profiles-daemon's profile through D-Bus (powerprofilesctl's Python takes seconds here).
guest_ppd_get() {
  gdbus call --system --dest net.hadess.PowerProfiles --object-path /net/hadess/PowerProfiles \
    --method org.freedesktop.DBus.Properties.Get net.hadess.PowerProfiles ActiveProfile |
    sed -n "s/^(<'\(.*\)'>,)$/\1/p"
}
guest_ppd_set() { # profile
  gdbus call --system --dest net.hadess.PowerProfiles --object-path /net/hadess/PowerProfiles \
    --method org.freedesktop.DBus.Properties.Set net.hadess.PowerProfiles ActiveProfile "<'$1'>" >/dev/null
}

# Allows USER the polkit action (all actions without one), and waits until polkitd applies it
# (it rereads rules.d when the folder changes). Rules written before guest_polkitd need no wait.
guest_polkit_allow() { # user [action-id]
  rule=/etc/polkit-1/rules.d/10-guest-test.rules
  mkdir -p /etc/polkit-1/rules.d
  if [ -n "${2:-}" ]; then
    cond="subject.user == \"$1\" && action.id == \"$2\""
  else
    cond="subject.user == \"$1\""
  fi
  echo "polkit.addRule(function(action, subject) { if ($cond) { return polkit.Result.YES; } });" >>"$rule"
  guest_on_bus org.freedesktop.PolicyKit1 || return 0
  guest_wait_for "polkitd applying the rule for $1" \
    guest_polkit_says 0 "$1" "${2:-org.freedesktop.policykit.exec}"
}

guest_polkit_says() { # expected-exit user action: pkcheck for a process of that user
  su "$2" -s /bin/sh -c "pkcheck --action-id '$3' --process \$\$" >/dev/null 2>&1
  [ "$?" = "$1" ]
}

# Removes the rules of guest_polkit_allow; with USER and ACTION, waits until polkitd no longer
# allows that user the action without asking.
guest_polkit_reset() { # [user action-id]
  rm -f /etc/polkit-1/rules.d/10-guest-test.rules
  [ -n "${2:-}" ] || return 0
  guest_wait_for "polkitd dropping the rule for $1" sh -c "! su '$1' -s /bin/sh -c 'pkcheck --action-id \"$2\" --process \$\$' >/dev/null 2>&1"
}

guest_stop_services() {
  for pid in $guest_service_pids; do kill "$pid" 2>/dev/null; done
  for pid in $guest_service_pids; do
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  done
  guest_service_pids=""
}
