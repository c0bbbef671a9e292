#include "engine/block_choice.hpp"

#include <algorithm>
#include <limits>

namespace tg {

help_choice choose_help(std::vector<held_run> const& runs, std::int64_t helper_rate, int block_size)
{
    help_choice best;
    double const forever = std::numeric_limits<double>::infinity();
    for (held_run const& r : runs) {
        // A run not measured yet, helped already, or split by arrivals is
        // left alone.
        if (r.holder_rate < 0 || r.claims_on_piece > 1 || r.missing <= 0 || r.missing != r.end - r.first)
            continue;
        double const missing = double(r.missing) * block_size;
        double const holder = r.holder_rate == 0 ? forever : (double(r.bytes_ahead) + missing) / double(r.holder_rate);
        std::int64_t const typical = r.others_rate;
        double const floor =
            typical > 0 ? std::max(help_after_seconds, 2 * missing / double(typical)) : help_unknown_after_seconds;
        if (holder <= floor || holder <= best.holder_seconds)
            continue;
        // The helper's share ends both at once: the holder brings x bytes
        // while the helper brings the rest, (ahead + x) / rH = (M - x) / rG.
        // With no rate known but the holder's, which is far too slow, the
        // helper takes every block that has not arrived.
        std::int64_t const helper = helper_rate > 0 ? helper_rate : typical;
        double const rg = double(helper);
        double const rh = double(r.holder_rate);
        double const x =
            helper > 0 ? std::clamp((missing * rh - double(r.bytes_ahead) * rg) / (rh + rg), 0.0, missing) : 0.0;
        int const kept = int(x / block_size);
        if (kept >= r.missing)
            continue;
        best.piece = r.piece;
        best.first = r.first + kept;
        best.end = r.end;
        best.holder_seconds = holder;
    }
    return best;
}

bool may_ask_more(std::int64_t outstanding_bytes, std::int64_t next_bytes, std::int64_t rate)
{
    return outstanding_bytes <= 0 || outstanding_bytes + next_bytes <= std::max(2 * rate, pipeline_floor_bytes);
}

std::int64_t typical_rate(std::vector<std::int64_t> rates)
{
    rates.erase(std::remove_if(rates.begin(), rates.end(), [](std::int64_t r) { return r <= 0; }), rates.end());
    if (rates.empty())
        return 0;
    auto const mid = rates.begin() + std::ptrdiff_t(rates.size() / 2);
    std::nth_element(rates.begin(), mid, rates.end());
    return *mid;
}

} // namespace tg
