#pragma once

#include "platform/ViewController.h"

// The demo menu that the demo alert of the page command "login" pushes.
// Its buttons and the demo page screen come with the demo screens.
class DorvanViewController : public kovo::ViewController {};
