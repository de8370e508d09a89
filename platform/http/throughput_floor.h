// The least a transfer must move to stay alive: at least minBytes within every window of
// windowMs, counted from the transfer's start and restarted each time minBytes came. A server
// that sends one byte now and then can keep each single wait short, but not this.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace platform {

struct ThroughputRule {
    size_t minBytes = 1024;
    int windowMs = 30000;
};

class ThroughputFloor {
public:
    using Clock = std::chrono::steady_clock;

    explicit ThroughputFloor(ThroughputRule rule = {}) : rule_(rule) { restart(); }

    // Starts a new window now with nothing counted, as at the start of a transfer.
    void restart() {
        windowStart_ = Clock::now();
        counted_ = 0;
    }

    // Counts bytes that arrived; a window that has seen minBytes is closed and a new one begins.
    void count(size_t bytes) {
        counted_ += bytes;
        if (counted_ >= rule_.minBytes)
            restart();
    }

    // True when the current window has run out before minBytes came.
    bool tooSlow() const { return Clock::now() >= windowEnd() && counted_ < rule_.minBytes; }

    // Milliseconds until the current window runs out, rounded up (0 when it has run out), so
    // that a wait of that long always reaches the window's end.
    int msLeft() const {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(windowEnd() - Clock::now()).count();
        return static_cast<int>(std::max<long long>(0, left));
    }

    // A wait of waitMs, shortened so that it never runs past the end of the window.
    int bound(int waitMs) const { return waitMs < 0 ? msLeft() : std::min(waitMs, msLeft()); }

    const ThroughputRule& rule() const { return rule_; }

private:
    Clock::time_point windowEnd() const {
        return windowStart_ + std::chrono::milliseconds(rule_.windowMs);
    }

    ThroughputRule rule_;
    Clock::time_point windowStart_;
    size_t counted_ = 0;
};

} // namespace platform
