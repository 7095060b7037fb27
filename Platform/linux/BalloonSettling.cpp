/*
 * Polls a guest's memory size until it lies within 1 MiB of the target, a time limit runs out or a
 * reading fails; only a failed reading sets the failure text, so after a timeout the caller has to
 * compare afterBytes with its target.
 */
#include "Platform/linux/BalloonSettling.h"

#include <thread>

namespace corvane {

namespace {
// Guests inflate in pages and may round the target; this close counts as there.
constexpr std::uint64_t kCloseEnough = 1 << 20;
} // namespace

BalloonMove settleBalloon(std::uint64_t before, std::uint64_t target,
                          const std::function<std::optional<std::uint64_t>(std::string& failure)>& actual,
                          const BalloonSettleTiming& timing) {
    using Clock = std::chrono::steady_clock;
    BalloonMove move{"", before, before};
    const auto start = Clock::now();
    auto lastChange = start;
    bool moved = false;
    for (;;) {
        const std::uint64_t distance = move.afterBytes > target ? move.afterBytes - target : target - move.afterBytes;
        if (distance < kCloseEnough) return move;
        const auto now = Clock::now();
        if (now - start >= timing.deadline) return move;
        // Which limit applies depends on whether the size has ever changed: with the defaults, a
        // guest that never moves is given up after 4 s, one that did move 1 s after its last
        // change.
        if (moved && now - lastChange >= timing.stillAfterMove) return move;
        if (!moved && now - start >= timing.noMovement) return move;
        std::this_thread::sleep_for(timing.pollInterval);
        std::string failure;
        const auto size = actual(failure);
        if (!size) {
            move.failure = failure;
            return move;
        }
        if (*size != move.afterBytes) {
            move.afterBytes = *size;
            lastChange = Clock::now();
            moved = true;
        }
    }
}

} // namespace corvane
