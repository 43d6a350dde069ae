/*
 * Computes the great-circle distance between two fixes with the haversine formula, on a sphere of
 * the Earth's mean radius.
 */
#include "platform/Location.h"

#include <algorithm>
#include <cmath>

namespace kovo {

double Location::distanceFrom(const Location& other) const {
  constexpr double kEarthRadiusMeters = 6371008.8;
  constexpr double kRadiansPerDegree = M_PI / 180.0;
  const double lat1 = coordinate.latitude * kRadiansPerDegree;
  const double lat2 = other.coordinate.latitude * kRadiansPerDegree;
  const double dLat = lat2 - lat1;
  const double dLon = (other.coordinate.longitude - coordinate.longitude) * kRadiansPerDegree;
  // Haversine: stays accurate for the short distances a distance filter sees.
  const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                   std::cos(lat1) * std::cos(lat2) * std::sin(dLon / 2) * std::sin(dLon / 2);
  // Clamping h into [0, 1] keeps sqrt and asin inside their domains when rounding nudges h past 1.
  // Example: two points one degree of latitude apart come out at about 111.2 km.
  return 2 * kEarthRadiusMeters * std::asin(std::sqrt(std::clamp(h, 0.0, 1.0)));
}

}  // namespace kovo
