/*
 * Lets the guest's Ethernet card wake the machine: a wake GPE on the ACPI node QEMU gives PCI
 * slot 5 (S28), where the runner puts the card. Without it the card's driver offers no wake-on-LAN.
 * A table of its own, so a QEMU that names the slot otherwise loses only this.
 */
DefinitionBlock ("", "SSDT", 2, "CORVAN", "NICWAKE", 0x00000001)
{
    External (\_SB.PCI0.S28, DeviceObj)

    Scope (\_SB.PCI0.S28)
    {
        Name (_PRW, Package (2) { 0x0D, 0x03 })
    }
}
