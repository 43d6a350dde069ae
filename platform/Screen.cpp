/*
 * Holds the main screen's bounds in one global that setMainBounds replaces whole.
 */
#include "platform/Screen.h"

namespace kovo {
namespace {

Rect g_bounds{0, 0, 320, 568};

}  // namespace

Rect Screen::mainBounds() { return g_bounds; }

void Screen::setMainBounds(Rect bounds) { g_bounds = bounds; }

}  // namespace kovo
