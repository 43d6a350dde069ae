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
  Coordinate coordinate;
  double timestamp = 0;  // seconds since 1970; 0 when not known
};

}  // namespace kovo
