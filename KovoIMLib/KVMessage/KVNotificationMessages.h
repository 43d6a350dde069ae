#pragma once

// The notification contents, one header each; this one gathers them.
#include "KovoIMLib/KVMessage/KVCommandNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVContactNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVDiscussionNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVGroupNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVHandShakeMessage.h"
#include "KovoIMLib/KVMessage/KVHasReadNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVInformationNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVProfileNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVSuspendMessage.h"
