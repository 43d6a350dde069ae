#pragma once

#include "platform/ViewController.h"

// An empty screen left from the app's early trials; nothing opens it.
class ViewController : public kovo::ViewController {};
