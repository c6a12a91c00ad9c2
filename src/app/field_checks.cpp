#include "app/field_checks.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include "engine/settings.h"

namespace copier::app {

namespace {

// A plain decimal number: digits with at most one point, no sign, no exponent.
std::optional<double> plain_number(const QString& text) {
    static const QRegularExpression plain(QStringLiteral("^(\\d+(\\.\\d*)?|\\.\\d+)$"));
    if (!plain.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok) return std::nullopt;
    return value;
}

std::optional<QString> number_problem(const QString& text, double max) {
    if (text.isEmpty()) return QCoreApplication::translate("FieldCheck", "Type a number.");
    if (text.contains(QLatin1Char(',')))
        return QCoreApplication::translate("FieldCheck", "Use a point for decimals, not a comma.");
    const std::optional<double> value = plain_number(text);
    if (!value)
        return QCoreApplication::translate(
            "FieldCheck", "Type a plain number such as 1.5 (no signs, letters or exponents).");
    if (*value <= 0.0 || *value > max)
        return QCoreApplication::translate("FieldCheck", "Must be above 0 and at most %1.")
            .arg(max);
    return std::nullopt;
}

// Digits only, at most 18 of them.
std::optional<long long> whole_number(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("^\\d{1,18}$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const long long value = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

bool whole_in(const QString& text, long long low, long long high) {
    const std::optional<long long> value = whole_number(text);
    return value && *value >= low && *value <= high;
}

}  // namespace

std::optional<QString> field_problem(Field field, const QString& entry) {
    const QString text = entry.trimmed();
    switch (field) {
        case Field::Multiplier:
            return number_problem(text, MULTIPLIER_MAX);
        case Field::FixedLot:
            return number_problem(text, FIXED_LOT_MAX);
        case Field::Magic:
            // The engine owns the lowest magic a copy may carry; the window adds its upper bound.
            if (const std::optional<long long> value = whole_number(text);
                value && engine::is_copy_magic(*value) && *value <= MAGIC_MAX)
                return std::nullopt;
            return QCoreApplication::translate(
                       "FieldCheck",
                       "Type a whole number from %1 to %2 (manual trades carry magic 0).")
                .arg(engine::MIN_COPY_MAGIC)
                .arg(MAGIC_MAX);
        case Field::Port:
            if (whole_in(text, 1, 65535)) return std::nullopt;
            return QCoreApplication::translate("FieldCheck",
                                               "Type a whole number from 1 to 65535.");
        case Field::Login:
            if (text.isEmpty() || whole_in(text, 1, 999999999999999999LL)) return std::nullopt;
            return QCoreApplication::translate(
                "FieldCheck", "Type the account number (digits only) or leave it empty.");
        case Field::Host:
            if (text.isEmpty())
                return QCoreApplication::translate("FieldCheck",
                                                   "Type the HUB host (an IP address or a name).");
            if (text.count(QLatin1Char(':')) == 1)
                return QCoreApplication::translate("FieldCheck",
                                                   "Type the port in Port, not in Host.");
            if (text.contains(QLatin1Char(' ')))
                return QCoreApplication::translate("FieldCheck", "A host has no blanks inside.");
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> risky_value(Field field, const QString& entry) {
    const double above = field == Field::Multiplier ? MULTIPLIER_RISKY_ABOVE
                         : field == Field::FixedLot ? FIXED_LOT_RISKY_ABOVE
                                                    : -1.0;
    if (above < 0 || field_problem(field, entry)) return std::nullopt;
    const std::optional<double> value = plain_number(entry.trimmed());
    if (value && *value > above) return value;
    return std::nullopt;
}

QString field_caption(Field field) {
    switch (field) {
        case Field::Multiplier:
            return QCoreApplication::translate("MainWindow", "Multiplier");
        case Field::FixedLot:
            return QCoreApplication::translate("MainWindow", "Fixed lot");
        case Field::Magic:
            return QCoreApplication::translate("MainWindow", "Magic");
        case Field::Port:
            return QCoreApplication::translate("MainWindow", "Port");
        case Field::Login:
            return QCoreApplication::translate("MainWindow", "Expected login (optional)");
        case Field::Host:
            return QCoreApplication::translate("MainWindow", "Host");
    }
    return {};
}

std::optional<HostAndPort> split_host_port(const QString& entry) {
    const QString text = entry.trimmed();
    if (text.count(QLatin1Char(':')) != 1) return std::nullopt;
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    HostAndPort parts{text.left(colon).trimmed(), text.mid(colon + 1).trimmed()};
    if (parts.host.isEmpty() || field_problem(Field::Port, parts.port)) return std::nullopt;
    return parts;
}

}  // namespace copier::app
