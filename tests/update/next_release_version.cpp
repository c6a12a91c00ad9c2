// Linked into mt5_slave_next: the application as a later release would report itself. An object
// given to the linker takes the place of the library's app_version.cpp.

#include "engine/app_paths.h"

namespace copier::engine {

const std::string_view APP_VERSION = "9.0.1";

}  // namespace copier::engine
