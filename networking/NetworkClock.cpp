/*
 * Supplies the real NetworkClock, one shared instance built on monotonic time and thread sleeps.
 */
#include "networking/NetworkClock.h"

#include "foundation/Clock.h"

#include <chrono>
#include <thread>

namespace
{

class RealNetworkClock : public NetworkClock
{
public:
    double now() override { return Clock::getMonotonicSeconds(); }
    void sleep(double seconds) override
    {
        // Zero or negative waits return at once.
        if (seconds > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
};

} // namespace

NetworkClock& NetworkClock::real()
{
    static RealNetworkClock clock;
    return clock;
}
