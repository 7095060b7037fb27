/*
 * Asks the detected virtual machines, one at a time, to give up memory or take it back, and prints
 * each outcome. handleReclaimVMs picks the direction from the arguments, and reclaimDetectedVMs
 * blocks on a semaphore until the completion has printed.
 */
#include "CLI/VMCommands.h"

#include "CLI/CommandLineInterface.h"
#include "Models/Utf8Text.h"

#include <algorithm>
#include <semaphore>

namespace corvane {

void reclaimDetectedVMs(VMBalloonManager& engine, std::ostream& out, bool giveBack) {
    const auto machines = engine.detectRunningVMs();
    if (machines.empty()) {
        out << "No running VMs detected.\n";
        return;
    }
    for (const DetectedVirtualMachine& vm : machines) {
        // The completion holds this semaphore and out by reference, so the loop may not move on
        // before release. The engine must therefore call the completion, or the wait does not end.
        std::counting_semaphore<> done(0);
        auto print = [&out, &done, name = terminalText(vm.name), pid = vm.pid](const OperationResult& outcome) {
            out << "VM [" << name << " PID " << pid << "]: " << outcome.message << "\n";
            out.flush();
            done.release();
        };
        if (giveBack) {
            engine.triggerBalloonRelease(vm, std::move(print));
        } else {
            engine.triggerLiveReclamation(vm, std::move(print));
        }
        // The completion writes to out from the background thread while this one waits.
        done.acquire();
    }
}

void CommandLineInterface::handleReclaimVMs(const Arguments& arguments, std::ostream& out) {
    const bool giveBack = std::find(arguments.begin(), arguments.end(), "--give-back") != arguments.end();
    reclaimDetectedVMs(services_.vms(), out, giveBack);
}

} // namespace corvane
