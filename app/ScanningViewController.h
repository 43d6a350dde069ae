#pragma once

#include "platform/ViewController.h"

// The QR and bar-code scanner screen that the page commands "scanner" and
// "scannerstu" push. It reports a read code by the completion notification
// "RegisterCompletionNotification6" (user info "stu") while the user
// default "stu" is "1", and stores every read code under "quov_syn_code".
// The camera screen itself comes with the capture screens.
class ScanningViewController : public kovo::ViewController {};
