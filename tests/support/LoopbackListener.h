#pragma once

#include <cstdint>

namespace KovoTest {

// A listening TCP socket on 127.0.0.1 with an ephemeral port (close-on-exec,
// SO_REUSEADDR). Returns the descriptor and writes the port, or -1.
int OpenLoopbackListener(uint16_t* port, int backlog = 16);

}  // namespace KovoTest
