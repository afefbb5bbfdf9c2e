/*
 * Turns a seconds option into milliseconds, rounding to the nearest one: "2.5" gives 2500 and
 * "0.0004" gives 0.
 */
#include "cli/SecondsOption.h"

#include <cmath>

bool ParseSeconds(const QString& seconds, int& milliseconds)
{
    bool ok = false;
    const double value = seconds.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > 86400)
        return false;
    milliseconds = int(std::lround(value * 1000));
    return true;
}
