/*
 * Formats the elapsed seconds as text; while running, each call reads the clock afresh.
 */
#include "foundation/Timer.h"

#include "foundation/StringUtils.h"

std::string Timer::elapsedString() const
{
    return StringUtils::doubleToString(elapsed()) + " s";
}

std::string Timer::elapsedStringNPlaces(int n) const
{
    return StringUtils::doubleToStringNDecimalPlaces(elapsed(), n) + " s";
}
