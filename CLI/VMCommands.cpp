#include "CLI/VMCommands.h"

#include "CLI/CommandLineInterface.h"
#include "Models/Utf8Text.h"

#include <semaphore>

namespace corvane {

void reclaimDetectedVMs(VMBalloonManager& engine, std::ostream& out) {
    const auto machines = engine.detectRunningVMs();
    if (machines.empty()) {
        out << "No running VMs detected.\n";
        return;
    }
    for (const DetectedVirtualMachine& vm : machines) {
        std::counting_semaphore<> done(0);
        engine.triggerLiveReclamation(vm, [&out, &done, name = terminalText(vm.name), pid = vm.pid](bool, const std::string& message) {
            out << "VM [" << name << " PID " << pid << "]: " << message << "\n";
            out.flush();
            done.release();
        });
        // The completion writes to out from the background thread while this one waits.
        done.acquire();
    }
}

void CommandLineInterface::handleReclaimVMs(const Arguments&, std::ostream& out) {
    reclaimDetectedVMs(services_.vms(), out);
}

} // namespace corvane
