#!/bin/sh
# Runs inside the laptop guest (tests/guest/guest.py run --scenario laptop), as root:
#   laptop_checks.sh CORVANE
# The kernel's drivers show the laptop our ACPI table describes, its charge thresholds take
# writes, `corvane status` reads that battery, and the services other guest tests start work. Prints one line per check; exits 1 if any failed.
corvane="$1"
bat=/sys/class/power_supply/BAT0
failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_file() { # path expected-content what
  got="$(cat "$1" 2>&1)"
  if [ "$got" = "$2" ]; then pass "$3 ($1 = $2)"; else fail "$3: $1 is '$got', expected '$2'"; fi
}
expect_line() { # text fixed-line what
  if printf '%s\n' "$1" | grep -qF -- "$2"; then pass "$3"; else fail "$3: no line '$2' in:"; printf '%s\n' "$1"; fi
}
# Writes through write(2), so the kernel's errno is what is reported.
write_errno() { # path value -> prints 0 or the errno name
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import errno, os, sys
try:
    fd = os.open(sys.argv[1], os.O_WRONLY)
    try:
        os.write(fd, sys.argv[2].encode())
    finally:
        os.close(fd)
    print(0)
except OSError as e:
    print(errno.errorcode.get(e.errno, e.errno))
EOF
}

# The laptop as the kernel's drivers see it.
expect_file $bat/type Battery "the battery driver bound BAT0"
expect_file $bat/status Charging "the battery charges below its end threshold"
expect_file $bat/capacity 60 "the battery is at 60 %"
expect_file $bat/cycle_count 321 "the battery reports its cycles"
expect_file /sys/class/power_supply/ADP1/online 1 "the adapter is online"
expect_file $bat/charge_control_end_threshold 100 "thinkpad_acpi gives an end threshold, 100 by default"
expect_file $bat/charge_control_start_threshold 0 "thinkpad_acpi gives a start threshold"
expect_file /sys/firmware/acpi/platform_profile balanced "the platform profile starts balanced"
expect_file /sys/firmware/acpi/platform_profile_choices "low-power balanced performance" "three platform profiles"
zone=""
for z in /sys/class/thermal/thermal_zone*; do
  [ "$(cat "$z/type" 2>/dev/null)" = acpitz ] && zone="$z"
done
if [ -n "$zone" ]; then expect_file "$zone/temp" 40000 "the thermal zone reads 40 degrees C"
else fail "no acpitz thermal zone"; fi
expect_line "$(cat /proc/acpi/wakeup)" "LID0" "the lid is a wake source"
phys="$(ls /sys/class/ieee80211 2>/dev/null | wc -l)"
if [ "$phys" -eq 2 ]; then pass "two hwsim radios"; else fail "$phys wireless phys, expected 2"; fi
wol="$(ethtool eth0 2>&1 | sed -n 's/^[[:space:]]*Supports Wake-on: //p')"
case "$wol" in
  *g*) pass "the Ethernet card supports wake-on-LAN ($wol)" ;;
  *) fail "the Ethernet card's wake-on-LAN modes are '$wol', expected magic packet (g)" ;;
esac
expect_file /sys/class/net/eth0/device/power/wakeup enabled "the Ethernet card is a wake source"

# Corvane reads that battery.
report="$("$corvane" status 2>&1)"
expect_line "$report" "Charge Level: 60% (Plugged in: true, Charging: true)" "corvane status reads the battery's level and charging"
expect_line "$report" "87% health / 321 cycles" "corvane status reads the battery's health and cycles"

# The end threshold accepts a write as root, and the battery's state follows it.
result="$(write_errno $bat/charge_control_end_threshold 55)"
if [ "$result" = 0 ]; then pass "the end threshold accepts 55"; else fail "writing 55 to the end threshold: $result"; fi
expect_file $bat/charge_control_end_threshold 55 "the end threshold reads back what was written"
expect_file $bat/status "Not charging" "at a limit below its level the battery stops charging"
report="$("$corvane" status 2>&1)"
expect_line "$report" "Charging: false" "corvane status sees the battery no longer charging"
result="$(write_errno $bat/charge_control_end_threshold 101)"
if [ "$result" = EINVAL ]; then pass "the driver refuses 101 with EINVAL"; else fail "writing 101: $result, expected EINVAL"; fi
result="$(write_errno $bat/charge_control_end_threshold 100)"
if [ "$result" = 0 ]; then pass "the end threshold accepts 100"; else fail "writing 100: $result"; fi
expect_file $bat/status Charging "without a limit the battery charges again"

# The services a test starts in the guest: the system bus, polkitd, power-profiles-daemon on the
# kernel's platform profile, and pkexec for an ordinary user as a polkit rule decides.
. "$(dirname "$0")/guest_services.sh"
if guest_system_bus && guest_polkitd && guest_power_profiles_daemon; then
  pass "the system bus, polkitd and power-profiles-daemon start"
  profile="$(guest_ppd_get 2>&1)"
  if [ "$profile" = balanced ]; then pass "power-profiles-daemon reads the balanced profile"; else fail "its ActiveProfile: $profile"; fi
  guest_ppd_set performance
  expect_file /sys/firmware/acpi/platform_profile performance "power-profiles-daemon sets the kernel's platform profile"
  guest_ppd_set balanced
  guest_add_user tester
  refused="$(su tester -s /bin/sh -c 'pkexec /usr/bin/id -u' 2>&1)"
  if [ $? -ne 0 ] && [ "$refused" != 0 ]; then pass "without a rule pkexec refuses the user"; else fail "pkexec without a rule gave: $refused"; fi
  guest_polkit_allow tester org.freedesktop.policykit.exec
  allowed="$(su tester -s /bin/sh -c 'pkexec /usr/bin/id -u' 2>&1)"
  if [ "$allowed" = 0 ]; then pass "with a rule for the user pkexec runs as root"; else fail "pkexec with a rule gave: $allowed"; fi
  guest_polkit_reset tester org.freedesktop.policykit.exec
  refused="$(su tester -s /bin/sh -c 'pkexec /usr/bin/id -u' 2>&1)"
  if [ "$refused" != 0 ]; then pass "the rule removed, pkexec refuses again"; else fail "pkexec after the reset gave: $refused"; fi
else
  fail "the guest's services did not start"
fi
guest_stop_services

echo "$failures check(s) failed"
[ "$failures" -eq 0 ]
