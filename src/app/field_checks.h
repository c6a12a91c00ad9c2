#pragma once
// The checks of the Control tab's entries, as they are typed: each answers why a text is not
// valid (in the window's language), or nothing. The window marks a field that fails, refuses
// Connect HUB while a field the copier needs fails, and asks once before a valid but risky value
// is used. The engine still reads a hand-edited settings file as before.

#include <optional>

#include <QString>

namespace copier::app {

enum class Field { Multiplier, FixedLot, Magic, Port, Login, Host };

inline constexpr double MULTIPLIER_MAX = 100.0;
inline constexpr double FIXED_LOT_MAX = 100.0;
// Above these a value is allowed only once the trader confirmed it.
inline constexpr double MULTIPLIER_RISKY_ABOVE = 10.0;
inline constexpr double FIXED_LOT_RISKY_ABOVE = 10.0;
inline constexpr long long MAGIC_MAX = 2147483647LL;

// Why `text` is not a valid value of `field`, or nothing when it is. Blanks around the text are
// allowed (the window trims them).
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
