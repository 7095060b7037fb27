#!/bin/sh
# Runs inside the laptop guest (tests/guest/guest.py run --scenario laptop), as root:
#   guest_power_checks.sh BUILD_DIR
# Corvane's charge limit, temperature, power profile, zero dark-wake and P2P gate against the
# kernel's own drivers, power-profiles-daemon and polkitd: once as root (acting directly), once as an
# ordinary user through pkexec and a polkit rule that allows that user, and once as a user polkit
# refuses. One line per check; exits 1 if any failed.
build="$1"
bat=/sys/class/power_supply/BAT0
profile=/sys/firmware/acpi/platform_profile
failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_file() { # path expected-content what
  got="$(cat "$1" 2>&1)"
  if [ "$got" = "$2" ]; then pass "$3 ($1 = $2)"; else fail "$3: $1 is '$got', expected '$2'"; fi
}
expect_text() { # got expected what
  if [ "$1" = "$2" ]; then pass "$3"; else fail "$3: got '$1', expected '$2'"; fi
}
expect_line() { # text fixed-line what
  if printf '%s\n' "$1" | grep -qF -- "$2"; then pass "$3"; else fail "$3: no line '$2' in:"; printf '%s\n' "$1"; fi
}

# The product as installed: the executable with its helper beside it, and the helper's polkit action.
prefix=/opt/corvane
mkdir -p $prefix/bin $prefix/lib
cp "$build/corvane" "$build/corvane-helper" $prefix/bin/
cp "$build"/libcorvane-agent.so $prefix/bin/ 2>/dev/null
corvane=$prefix/bin/corvane
helper=$prefix/bin/corvane-helper
mkdir -p /usr/share/polkit-1/actions
sed "s|<annotate key=\"org.freedesktop.policykit.exec.path\">[^<]*<|<annotate key=\"org.freedesktop.policykit.exec.path\">$helper<|" \
  "$build/com.corvane.helper.policy" > /usr/share/polkit-1/actions/com.corvane.helper.policy

# Two ordinary users: polkit allows the first the helper and the profile switch, and asks the
# second for an administrator's password, which nobody gives (no agent): refused.
useradd -m -s /bin/sh corvallowed 2>/dev/null
useradd -m -s /bin/sh corvrefused 2>/dev/null
mkdir -p /etc/polkit-1/rules.d
cat > /etc/polkit-1/rules.d/50-corvane-test.rules <<'RULES'
polkit.addRule(function(action, subject) {
    if (subject.user == "corvallowed" &&
        (action.id == "com.corvane.helper" || action.id == "net.hadess.PowerProfiles.switch-profile")) {
        return polkit.Result.YES;
    }
});
RULES

# The system bus at its standard place (pkexec ignores DBUS_SYSTEM_BUS_ADDRESS), polkitd and the
# profile daemon on it.
mkdir -p /run/dbus
dbus-daemon --system --fork --nopidfile || fail "no system bus"
/usr/lib/polkit-1/polkitd --no-debug >/tmp/polkitd.log 2>&1 &
/usr/libexec/power-profiles-daemon >/tmp/ppd.log 2>&1 &
for _ in $(seq 1 100); do
  busctl --system status net.hadess.PowerProfiles >/dev/null 2>&1 &&
    busctl --system status org.freedesktop.PolicyKit1 >/dev/null 2>&1 && break
  sleep 0.1
done
busctl --system status net.hadess.PowerProfiles >/dev/null 2>&1 || fail "power-profiles-daemon is not on the bus"
daemon_profile() {
  busctl --system get-property net.hadess.PowerProfiles /net/hadess/PowerProfiles net.hadess.PowerProfiles ActiveProfile
}

# A P2P device on the first radio, started, as wpa_supplicant leaves it.
iw phy phy0 interface add p2p-dev-wlan0 type __p2pdev || fail "no P2P device could be added"
wdev="$(iw dev | awk '/wdev/{w=$2} /type P2P-device/{print w; exit}')"
iw wdev "$wdev" p2p start || fail "the P2P device did not start"
# A stopped P2P device refuses a scan with "Network is down"; a started one takes it.
p2p_running() {
  if iw wdev "$wdev" scan trigger >/dev/null 2>&1; then iw wdev "$wdev" scan abort >/dev/null 2>&1; return 0; fi
  return 1
}
p2p_running && pass "the P2P device runs before the tests" || fail "the P2P device does not run"

wake_sources() { # every wake setting the kernel has, one per line
  cat /proc/acpi/wakeup
  for f in /sys/devices/*/*/power/wakeup /sys/devices/*/*/*/power/wakeup /sys/devices/*/*/*/*/power/wakeup; do
    [ -f "$f" ] && echo "$f $(cat "$f")"
  done
  for i in $(ls /sys/class/net); do ethtool "$i" 2>/dev/null | grep -E "Wake-on" | sed "s/^/$i /"; done
  for p in $(ls /sys/class/ieee80211); do echo "$p $(iw phy "$p" wowlan show 2>&1)"; done
}

as() { # user command... (the user's own HOME and settings)
  who="$1"; shift
  if [ "$who" = root ]; then HOME=/root "$@"; return; fi
  setpriv --reuid="$who" --regid="$who" --init-groups env -i HOME="/home/$who" PATH=/usr/bin:/bin "$@"
}

phase() { # who
  who="$1"
  echo "--- as $who"
  out="$(as "$who" $corvane charge-limit 60 2>&1)"
  expect_text "$out" "Hardware charge limit set to 60%." "charge-limit 60 as $who says it was set"
  expect_file $bat/charge_control_end_threshold 60 "charge-limit 60 as $who reaches the end threshold"
  expect_file $bat/status "Not charging" "at its 60 % limit the battery stops charging ($who)"
  report="$(as "$who" $corvane status 2>&1)"
  expect_line "$report" "Charge Limit: 60%" "the report shows the limit in force ($who)"
  expect_line "$report" "Charging: false" "the report shows the battery not charging ($who)"
  expect_line "$report" "Temperature:  40.0 °C (hottest sensor; the battery reports none)" "the temperature is the thermal zone's 40 °C ($who)"
  out="$(as "$who" $corvane charge-limit 100 2>&1)"
  expect_text "$out" "Hardware charge limit set to 100%." "charge-limit 100 as $who says it was set"
  expect_file $bat/charge_control_end_threshold 100 "charge-limit 100 as $who lifts the limit"
  expect_file $bat/status Charging "without a limit the battery charges again ($who)"

  # The helper re-checks what it is given: a device that is no battery, a value out of range.
  if [ "$who" = root ]; then run_helper() { "$helper" "$@"; }; else run_helper() { as "$who" pkexec "$helper" "$@"; }; fi
  out="$(run_helper charge-limit ADP1 60 2>&1)"; rc=$?
  expect_text "$rc:$out" "1:no battery ADP1" "the helper refuses a device that is not a battery ($who)"
  out="$(run_helper charge-limit BAT0 101 2>&1 | head -1)"
  expect_text "$out" "corvane-helper: the end threshold must be 1 to 100" "the helper refuses 101 ($who)"
  expect_file $bat/charge_control_end_threshold 100 "a refused value leaves the threshold ($who)"

  out="$(as "$who" $corvane preset road-warrior 2>&1)"
  expect_line "$out" "Applied Road Warrior (Zero Dark-Wake & E-Core Pinning) Preset." "road-warrior applies ($who)"
  expect_file $profile low-power "road-warrior puts the platform in low-power ($who)"
  expect_text "$(daemon_profile)" 's "power-saver"' "road-warrior went through power-profiles-daemon ($who)"
  out="$(as "$who" $corvane preset gaming 2>&1)"
  expect_file $profile performance "gaming puts the platform in performance ($who)"
  expect_text "$(daemon_profile)" 's "performance"' "the daemon holds performance ($who)"
  as "$who" $corvane preset balanced >/dev/null 2>&1
  expect_file $profile balanced "balanced puts it back ($who)"

  before="$(wake_sources)"
  out="$(as "$who" $corvane zero-dark-wake on 2>&1)"
  if [ -e /sys/class/net/eth0/device/power/wakeup ]; then
    # A user cannot read wake-on-LAN (CAP_NET_ADMIN); the helper turns it off and tells what it was.
    expect_text "$out" "Zero dark-wake sleep engaged. eth0 wake-on-LAN, eth0 device wakeup disabled." "zero-dark-wake on names what it turned off ($who)"
    expect_line "$(ethtool eth0)" "Wake-on: d" "zero-dark-wake on turns wake-on-LAN off ($who)"
    expect_file /sys/class/net/eth0/device/power/wakeup disabled "zero-dark-wake on turns eth0's wakeup off ($who)"
    expect_line "$(as "$who" $corvane status 2>&1)" "Zero Dark-Wake Sleep: ENABLED (network wake sources off)" "the report shows zero dark-wake on ($who)"
  else
    expect_text "$out" "No network wake source on this machine: nothing to turn off." "without a network wake source zero-dark-wake says so ($who)"
  fi
  out="$(as "$who" $corvane zero-dark-wake off 2>&1)"
  expect_text "$out" "Standard sleep mode restored." "zero-dark-wake off says it restored ($who)"
  expect_text "$(wake_sources)" "$before" "zero-dark-wake on then off leaves every wake source as it was ($who)"

  out="$(as "$who" $corvane awdl gate 2>&1)"
  expect_text "$out" "Wi-Fi peer-to-peer gated (P2P device on phy0 stopped). Channel hopping for P2P discovery eliminated." "awdl gate as $who says the P2P device stopped"
  p2p_running && fail "the P2P device still runs after awdl gate ($who)" || pass "the P2P device is stopped ($who)"
  out="$(as "$who" $corvane awdl gate 2>&1)"
  expect_line "$out" "Wi-Fi peer-to-peer gated (P2P device on phy0 stopped)." "gating a stopped device again is no failure ($who)"
  expect_line "$(as "$who" $corvane status 2>&1)" "AWDL Gating:          GATED (P2P device stopped - zero ping jitter)" "the report shows the gate ($who)"
  out="$(as "$who" $corvane awdl ungate 2>&1)"
  expect_text "$out" "Wi-Fi peer-to-peer restored (P2P device on phy0 started)." "awdl ungate as $who says it started"
  p2p_running && pass "the P2P device runs again ($who)" || fail "the P2P device does not run after ungate ($who)"
}

phase root
phase corvallowed

echo "--- refused"
who=corvrefused
end_before="$(cat $bat/charge_control_end_threshold)"
out="$(as $who $corvane charge-limit 60 2>&1)"
expect_text "$out" "Failed to set charge limit: not authorised." "a refused user is told the limit was not set"
expect_file $bat/charge_control_end_threshold "$end_before" "a refused charge limit leaves the threshold"
out="$(as $who $corvane preset road-warrior 2>&1)"
expect_line "$out" "Power profile not set: not authorised." "a refused user is told the profile was not set"
expect_file $profile balanced "a refused preset leaves the platform profile"
if [ -e /sys/class/net/eth0/device/power/wakeup ]; then
  before="$(wake_sources)"
  out="$(as $who $corvane zero-dark-wake on 2>&1)"
  expect_text "$out" "Failed to turn off eth0 wake-on-LAN: not authorised; eth0 device wakeup: not authorised." "a refused zero-dark-wake says so"
  expect_text "$(wake_sources)" "$before" "a refused zero-dark-wake leaves every wake source"
fi
out="$(as $who $corvane awdl gate 2>&1)"
expect_text "$out" "Failed to stop the Wi-Fi peer-to-peer device on phy0: not authorised." "a refused gate says so"
p2p_running && pass "a refused gate leaves the P2P device running" || fail "the P2P device stopped though refused"

echo "$failures check(s) failed"
[ "$failures" -eq 0 ]
