/*
 * Shifts a position by metres on a sphere: k turns metres into degrees, and east offsets grow by
 * 1/cos(latitude) as parallels shrink poleward.
 */
#include "GeoOffsets.h"

#include <cmath>

double AddMetersToLatitude(double latitude, double meters)
{
    const double k = 1 / ((0.017453292519943295) * 6378.137) / 1000;
    return latitude + meters * k;
}

double AddMetersToLongitude(double longitude, double latitude, double meters)
{
    const double k = 1 / ((0.017453292519943295) * 6378.137) / 1000;
    return longitude + (meters * k) / std::cos(latitude * 0.017453292519943295);
}
