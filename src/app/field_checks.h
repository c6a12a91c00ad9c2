#pragma once
// The Control tab's entries as the window shows their checks: the checks themselves are the
// engine's (engine/settings_checks.h); here they are put in the window's language, and a field's
// caption names it. The window marks a field that fails and asks once before a valid but risky
// value is used; a press that needs a failing field is refused by the engine, which says which.

#include <optional>

#include <QString>

#include "engine/settings_checks.h"

namespace copier::app {

using Field = engine::SettingField;

// The problem's text in the window's language.
QString problem_text(const engine::SettingProblem& problem);

// Why `text` is not a valid value of `field` (in the window's language), or nothing when it is.
std::optional<QString> field_problem(Field field, const QString& text);

// The number a multiplier or fixed-lot text holds when it is valid and risky, else nothing.
std::optional<double> risky_value(Field field, const QString& text);

// The field's name as its caption shows it ("Multiplier", "Port", ...), for messages.
QString field_caption(Field field);

// "host:port" typed into Host: the two parts when the text is one name or IPv4 address, one
// colon and a valid port; else nothing.
struct HostAndPort {
    QString host;
    QString port;
};
std::optional<HostAndPort> split_host_port(const QString& text);

}  // namespace copier::app
