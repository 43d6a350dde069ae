#pragma once

#include <cstddef>

namespace KovoCloud {

// The serialized FileDescriptorSet of "CSMsg.proto" (package com.kcloud.sdk),
// generated at build time from core/client/CSMsg.proto. Registered once by
// the client at start-up; every body is encoded and decoded against it.
extern const unsigned char kCSMsgDescriptorSet[];
extern const size_t kCSMsgDescriptorSetSize;

// The package prefix of every full message name ("com.kcloud.sdk.NotifyMsg").
inline constexpr const char* kSchemaPackage = "com.kcloud.sdk.";

}  // namespace KovoCloud
