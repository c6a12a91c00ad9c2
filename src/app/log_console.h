#pragma once
// The log console of the Debug tab: a read-only text of log lines coloured by level, filtered by
// a minimum level and trimmed to the newest `max_lines` lines.

#include <string>
#include <string_view>

#include <QWidget>

#include "core/logger.h"

class QPlainTextEdit;

namespace copier::app {

inline constexpr int CONSOLE_MAX_LINES = 2000;
inline constexpr int CONSOLE_ROWS = 18;

class LogConsole : public QWidget {
  public:
    explicit LogConsole(QWidget* parent = nullptr, int max_lines = CONSOLE_MAX_LINES);

    // Items appended later below `level` are not shown; those shown stay.
    void set_min_level(int level) { min_level_ = level; }
    int min_level() const { return min_level_; }
    int max_lines() const { return max_lines_; }

    // Adds `msg` and a line break at the end, coloured by level (red from ERROR up, orange for
    // WARNING, the default colour below), keeps the newest max_lines lines (counted as the
    // text's newline-separated lines: a message with a trace counts as several) and scrolls to
    // the end.
    void append(int level, std::string_view msg);

    // Removes every line. The log file and the queue are not touched.
    void clear();

    // Appends made while a Batch lives reach the screen together when it ends: the text is laid
    // out and scrolled once for the whole batch instead of once per line. What the console
    // holds afterwards is the same as with single appends.
    class Batch {
      public:
        explicit Batch(LogConsole& console);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

      private:
        LogConsole& console_;
    };

    // The newline-ended lines held.
    int line_count() const;

    QPlainTextEdit* text() const { return text_; }

  private:
    void trim();
    void scroll_to_end();

    QPlainTextEdit* text_;
    int batch_depth_ = 0;
    int max_lines_;
    int min_level_ = 0;
};

// The colour tag of a level: "ERROR" from 40 up, "WARNING" from 30 up, else "INFO".
std::string_view console_tag(int level);

// The console level map of the Debug tab's drop-down: "INFO" 20, "WARNING" 30, "ERROR" 40; any
// other value gives 20.
int console_level_value(std::string_view choice);

// "Apply": sets the console's minimum level from the drop-down's value and logs
// "console_level_set {level}". Failures are ignored. Only the console is filtered.
void _apply_log_level(LogConsole& console, std::string_view choice, logging::Logger& log);

// "Clear logs" and the Debug tab's "Clear": empties the console.
void _clear_logs(LogConsole& console);

}  // namespace copier::app
