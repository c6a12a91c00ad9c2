/*
 * Puts the engine's setting checks into Qt strings for the window: a problem the engine finds
 * comes back as a translated template with its values filled in, and the host splitter reuses the
 * same port check. The only rule decided here is the shape of a host:port entry.
 */
#include "app/field_checks.h"

#include <QCoreApplication>

#include "engine/user_text.h"

namespace copier::app {

QString problem_text(const engine::SettingProblem& problem) {
    // The template is translated, then filled with its values (user_text.h).
    const std::string source =
        QCoreApplication::translate("Notice", problem.text.source.c_str()).toStdString();
    return QString::fromStdString(engine::fill_text(source, problem.text.args));
}

std::optional<QString> field_problem(Field field, const QString& text) {
    if (std::optional<engine::SettingProblem> p = engine::check_setting(field, text.toStdString()))
        return problem_text(*p);
    return std::nullopt;
}

std::optional<double> risky_value(Field field, const QString& text) {
    return engine::risky_value(field, text.toStdString());
}

QString field_caption(Field field) {
    switch (field) {
        case Field::Multiplier:
            return QCoreApplication::translate("MainWindow", "Multiplier");
        case Field::FixedLot:
            return QCoreApplication::translate("MainWindow", "Fixed lot");
        case Field::Magic:
            return QCoreApplication::translate("MainWindow", "Magic");
        case Field::HubPort:
            return QCoreApplication::translate("MainWindow", "Port");
        case Field::ExpectedLogin:
            return QCoreApplication::translate("MainWindow", "Expected login (optional)");
        case Field::HubHost:
            return QCoreApplication::translate("MainWindow", "Host");
    }
    // Reached only by a value outside the enumerators above, which gets an empty caption.
    return {};
}

std::optional<HostAndPort> split_host_port(const QString& entry) {
    const QString text = entry.trimmed();
    // Exactly one colon is needed: "hub:5000" goes on, while "hub" and the IPv6 form "::1" give
    // nothing.
    if (text.count(QLatin1Char(':')) != 1) return std::nullopt;
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // Each side is trimmed by itself, so "hub : 5000" yields "hub" and "5000"; ":5000" leaves an
    // empty host and is turned down below.
    HostAndPort parts{text.left(colon).trimmed(), text.mid(colon + 1).trimmed()};
    if (parts.host.isEmpty() || field_problem(Field::HubPort, parts.port)) return std::nullopt;
    return parts;
}

}  // namespace copier::app
