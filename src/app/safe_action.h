#pragma once
// The wrapper every button action runs through: a failing action is logged as
// "ui_action_failed" with its trace and shown in an "Error" dialog, and the window goes on.

#include <functional>
#include <memory>

#include "core/logger.h"

namespace copier::app {

class Dialogs;

// The wrapped action, for a button's clicked signal. `log` and `dialogs` may be null (then that
// part is skipped); a failure while showing the dialog is swallowed.
std::function<void()> safe(std::function<void()> action, logging::LoggerPtr log,
                           std::shared_ptr<Dialogs> dialogs);

}  // namespace copier::app
