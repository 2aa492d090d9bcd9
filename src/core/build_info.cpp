/*
 * Compiles the two build settings into text accessors, with a fallback for each setting the build
 * leaves undefined.
 */
#include "core/build_info.h"

#ifndef VELKOR_VERSION
#define VELKOR_VERSION "0.0.73"
#endif
#ifndef VELKOR_UPDATE_PUBLIC_KEY
#define VELKOR_UPDATE_PUBLIC_KEY ""
#endif

namespace velkor {

std::string_view buildVersion() { return VELKOR_VERSION; }

std::string_view buildUpdatePublicKey() { return VELKOR_UPDATE_PUBLIC_KEY; }

}  // namespace velkor
