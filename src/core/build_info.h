#pragma once
// What this build is: its version text and the public key its updates must be signed with.
// Both are build settings (CMake VELKOR_VERSION, VELKOR_UPDATE_PUBLIC_KEY) compiled into
// build_info.cpp alone, so another build of the same objects differs only in that file.
#include <string_view>

namespace velkor {

std::string_view buildVersion();
// 64 hex digits of a raw Ed25519 public key, or empty when this build takes unsigned updates.
std::string_view buildUpdatePublicKey();

}  // namespace velkor
