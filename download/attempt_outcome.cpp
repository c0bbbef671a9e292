/*
 * Turns tick readings into an attempt's seconds, then picks by result which totals it reports and
 * whether they are written back, all in wrapping 32-bit arithmetic.
 */
#include "download/attempt_outcome.h"

namespace tollgrove {

std::uint32_t ElapsedSeconds(std::uint32_t startTick, std::uint32_t endTick)
{
    // Across the wrap, start 4294966296 and end 1000 subtract to 2000, so 2 seconds.
    const std::uint32_t d = (endTick - startTick) / 1000;
    return d == 0 ? 1 : d;
}

std::optional<AttemptTotals> PlanTotals(int result, std::uint32_t elapsedSec, std::uint32_t sessionBytes,
                                        std::int32_t totalTimeDL, std::int32_t totalSizeDL)
{
    // The stored signed totals are cast to unsigned, so the sums wrap modulo 2^32.
    const std::uint32_t totalSeconds = elapsedSec + static_cast<std::uint32_t>(totalTimeDL);
    const std::uint32_t totalBytes = static_cast<std::uint32_t>(totalSizeDL) + sessionBytes;
    switch (result) {
    case WR_COMPLETED:
    case WR_FAILED:
    case WR_EXCEPTION:
        return AttemptTotals{totalSeconds, totalBytes, false, totalSeconds, totalBytes};
    case WR_STOPPED:
        return AttemptTotals{elapsedSec, sessionBytes, true, totalSeconds, totalBytes};
    // Any other result sends no report.
    default:
        return std::nullopt;
    }
}

} // namespace tollgrove
