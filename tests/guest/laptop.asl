/*
 * A laptop for the test guest: a battery with charge thresholds, an adapter, a lid that can wake
 * the machine, a thermal zone at 40 degrees C and a ThinkPad hotkey device with platform profiles.
 * The kernel's own drivers (battery, ac, button, thermal, thinkpad_acpi) bind to it.
 * The threshold and profile methods store what they are given and read it back, so a write through
 * sysfs is visible to the next read and to the battery's charging state.
 */
DefinitionBlock ("", "SSDT", 2, "CORVAN", "LAPTOP", 0x00000001)
{
    Scope (\_SB)
    {
        /* Charge thresholds as the firmware holds them: 0 for the end means "charge to 100". */
        Name (TSTA, 0)
        Name (TEND, 0)
        /* Platform profile mode in the PSC function: 3 low power, 5 balanced, 7 performance. */
        Name (PMOD, 5)

        Device (ADP1)
        {
            Name (_HID, "ACPI0003")
            Name (_PCL, Package () { \_SB })
            Method (_STA, 0, NotSerialized) { Return (0x0F) }
            Method (_PSR, 0, NotSerialized) { Return (One) }
        }

        Device (BAT0)
        {
            Name (_HID, EisaId ("PNP0C0A"))
            Name (_UID, One)
            Name (_PCL, Package () { \_SB })
            Method (_STA, 0, NotSerialized) { Return (0x1F) }
            /* 50 Wh design, 43.5 Wh full (87 % health), 321 cycles, in mWh. */
            Method (_BIX, 0, NotSerialized)
            {
                Return (Package (21)
                {
                    0x01, 0x00, 50000, 43500, One, 11400, 2500, 500, 321, 95000,
                    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 100, 100,
                    "TEST-BAT", "0001", "LION", "CORVANE", 0x00
                })
            }
            /* 60 % of full: charging while below the end threshold, else not charging. */
            Method (_BST, 0, NotSerialized)
            {
                Local0 = TEND
                If (Local0 == Zero) { Local0 = 100 }
                If (60 < Local0)
                {
                    Return (Package (4) { 2, 12000, 26100, 12100 })
                }
                Return (Package (4) { Zero, Zero, 26100, 12100 })
            }
        }

        Device (LID0)
        {
            Name (_HID, EisaId ("PNP0C0D"))
            Method (_LID, 0, NotSerialized) { Return (One) }
            Name (_PRW, Package (2) { 0x0D, 0x03 })
        }

        /* thinkpad_acpi needs an embedded controller to exist; nothing here talks to it. */
        Device (EC0)
        {
            Name (_HID, EisaId ("PNP0C09"))
            Name (_UID, One)
        }

        Device (HKEY)
        {
            Name (_HID, "LEN0068")
            Method (_STA, 0, NotSerialized) { Return (0x0F) }
            Method (MHKC, 1, NotSerialized) { }

            /* Bit 8 of a get: the threshold is supported; the low byte is its value. */
            Method (BCTG, 1, NotSerialized) { Return (TSTA | 0x0100) }
            Method (BCCS, 1, NotSerialized)
            {
                TSTA = Arg0 & 0xFF
                Return (Zero)
            }
            Method (BCSG, 1, NotSerialized) { Return (TEND | 0x0100) }
            Method (BCSS, 1, NotSerialized)
            {
                TEND = Arg0 & 0xFF
                Return (Zero)
            }

            /* DYTC revision 5 with the PSC function: query, capabilities, get and set. */
            Method (DYTC, 1, Serialized)
            {
                Local0 = Arg0 & 0x01FF
                If (Local0 == Zero) { Return (0x50000100) }
                If (Local0 == 3) { Return (0x20000000) }
                If (Local0 == 2) { Return ((PMOD << 12) | (13 << 8) | One) }
                If (Local0 == One)
                {
                    Local1 = (Arg0 >> 12) & 0x0F
                    Local2 = (Arg0 >> 16) & 0x0F
                    If ((Local1 == 13) && ((Arg0 >> 20) & One))
                    {
                        PMOD = Local2
                    }
                    Return (One)
                }
                Return (One)
            }
        }
    }

    Scope (\_TZ)
    {
        ThermalZone (TZ00)
        {
            /* Tenths of a kelvin: 40.0 and 100.0 degrees C. */
            Method (_TMP, 0, NotSerialized) { Return (3132) }
            Method (_CRT, 0, NotSerialized) { Return (3732) }
        }
    }
}
