/*
 * Value types for screen layout and drawing, each compared member by member. Rect derives its
 * edges and centre from its origin and size, and holds points by a half-open rule.
 */
#pragma once

namespace kovo {

// Screen geometry in points, origin at the top left, y growing downward.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  Point origin() const { return {x, y}; }
  Size size() const { return {width, height}; }
  // Half-open: Rect{0,0,10,10} contains (0,0) but not (10,5), and a rectangle of zero or negative
  // width contains nothing.
  bool contains(Point p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
  bool operator==(const Rect&) const = default;
};

// Red, green, blue and alpha, each from 0 to 1.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  // Alpha defaults to 1, so a default Color is opaque black.
  double alpha = 1;
  bool operator==(const Color&) const = default;

  static Color white() { return {1, 1, 1, 1}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color clear() { return {0, 0, 0, 0}; }
  static Color gray() { return {0.5, 0.5, 0.5, 1}; }
  static Color lightGray() { return {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}; }
};

struct Font {
  // A default Font is 17 points and not bold.
  double size = 17;
  bool bold = false;
  bool operator==(const Font&) const = default;
};

}  // namespace kovo
