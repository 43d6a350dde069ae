#pragma once

namespace kovo {

// A place in degrees.
struct Coordinate {
  double latitude = 0;
  double longitude = 0;
};

// A position as the location service reports it. A plain value.
struct Location {
  Location() = default;
  Location(double latitude, double longitude) : coordinate{latitude, longitude} {}
  Location(Coordinate where, double altitudeMeters, double horizontalAccuracyMeters,
           double verticalAccuracyMeters, double timestampSeconds)
      : coordinate(where),
        altitude(altitudeMeters),
        horizontalAccuracy(horizontalAccuracyMeters),
        verticalAccuracy(verticalAccuracyMeters),
        timestamp(timestampSeconds) {}

  // Great-circle distance in metres on a sphere of the Earth's mean radius;
  // altitude is not counted.
  double distanceFrom(const Location& other) const;

  Coordinate coordinate;
  double altitude = 0;            // metres above sea level
  double horizontalAccuracy = 0;  // metres; negative when the coordinate is not valid
  double verticalAccuracy = 0;    // metres; negative when the altitude is not valid
  double timestamp = 0;           // seconds since 1970; 0 when not known
};

}  // namespace kovo
