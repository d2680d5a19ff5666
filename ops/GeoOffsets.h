#pragma once

// Moving a map position by metres, without a window (the demo data uses them too).

// The latitude `meters` metres north (negative: south) of `latitude`, in degrees.
double AddMetersToLatitude(double latitude, double meters);
// The longitude `meters` metres east (negative: west) of `longitude` on the parallel `latitude`.
double AddMetersToLongitude(double longitude, double latitude, double meters);
