/*
 * Defines the version; the included extern declaration gives this const external linkage.
 */
#include "engine/app_paths.h"

namespace copier::engine {

const std::string_view APP_VERSION = "1.0.0";

}  // namespace copier::engine
