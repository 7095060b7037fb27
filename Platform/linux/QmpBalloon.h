#pragma once
// The balloon of a plain QEMU machine, through its QMP socket.

#include "Platform/MemoryBalloonDevice.h"
#include "Platform/linux/BalloonSettling.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane {

struct QmpTiming {
    // Every read waits at most this long: a socket whose monitor serves another client stays silent.
    std::chrono::milliseconds replyTimeout{2000};
    // How long to wait for a guest's first memory report after switching its reports on.
    std::chrono::milliseconds guestReportWait{3000};
    BalloonSettleTiming settle;
};

// Each operation opens its own session on the first of the sockets that answers and closes it after,
// so the monitor is free for other clients in between.
class QmpBalloonDevice final : public MemoryBalloonDevice {
public:
    explicit QmpBalloonDevice(std::vector<std::filesystem::path> sockets, QmpTiming timing = {});

    BalloonReading read(bool askGuest) override;
    BalloonMove setTargetVirtualMachineMemorySize(std::uint64_t bytes) override;

    const std::vector<std::filesystem::path>& sockets() const { return sockets_; }

private:
    std::vector<std::filesystem::path> sockets_;
    QmpTiming timing_;
};

} // namespace corvane
