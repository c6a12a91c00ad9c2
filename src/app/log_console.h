#pragma once
// The log console of the Debug tab: a read-only text of log lines coloured by level, filtered by
// a minimum level and a search text, and trimmed to the newest `max_lines` lines. It follows the
// newest line until the user scrolls up; then the view holds still, the lines arriving meanwhile
// are counted on a "jump to newest" button, and scrolling back to the end follows again.

#include <deque>
#include <string>
#include <string_view>

#include <QString>
#include <QWidget>

#include "core/logger.h"

class QPlainTextEdit;
class QPushButton;

namespace copier::app {

inline constexpr int CONSOLE_MAX_LINES = 10000;
inline constexpr int CONSOLE_ROWS = 18;

// Text colours of the levels, each at least 4.5:1 against the console's white background.
inline constexpr const char* CONSOLE_WARNING_COLOR = "#9a5b00";
inline constexpr const char* CONSOLE_ERROR_COLOR = "#b00020";

class LogConsole : public QWidget {
  public:
    explicit LogConsole(QWidget* parent = nullptr, int max_lines = CONSOLE_MAX_LINES);

    // Shows only the items at `level` and above: the lines already held are filtered again.
    void set_min_level(int level);
    int min_level() const { return min_level_; }
    // Shows only the lines that contain `text` (any case); empty shows all.
    void set_filter(const QString& text);
    const QString& filter() const { return filter_; }
    int max_lines() const { return max_lines_; }

    // Adds `msg` and a line break at the end, coloured by level (dark red from ERROR up, dark
    // amber for WARNING, the default colour below), keeps the newest max_lines lines (counted
    // as the text's newline-separated lines: a message with a trace counts as several) and,
    // unless the user scrolled up, scrolls to the end.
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

    // The newline-ended lines shown.
    int line_count() const;
    // Whether the view follows the newest line (false once the user scrolled up).
    bool following() const { return following_; }
    // Lines shown since the user scrolled up (the jump button's count).
    int unseen_lines() const { return unseen_; }
    // Scrolls to the newest line and follows again (the jump button).
    void jump_to_newest();

    QPlainTextEdit* text() const { return text_; }
    QPushButton* jump_button() const { return jump_; }

  private:
    struct Item {
        int level = 0;
        QString text;
    };
    bool shows(const Item& item) const;
    void show_item(const Item& item);
    void refill();
    void trim();
    void after_lines_added(int added);
    void scroll_to_end();
    void update_jump();

    QPlainTextEdit* text_;
    QPushButton* jump_;
    // Every item kept, shown or not, so that a wider filter shows the older lines again.
    std::deque<Item> items_;
    int batch_depth_ = 0;
    int batch_added_ = 0;
    int max_lines_;
    int min_level_ = 0;
    QString filter_;
    bool following_ = true;
    bool moving_ = false;  // our own scrolling, not the user's
    int unseen_ = 0;
};

// The colour tag of a level: "ERROR" from 40 up, "WARNING" from 30 up, else "INFO".
std::string_view console_tag(int level);

// The console level map of the Debug tab's drop-down: "INFO" 20, "WARNING" 30, "ERROR" 40; any
// other value gives 20.
int console_level_value(std::string_view choice);

// The drop-down's choice (and "Apply"): sets the console's minimum level, which filters the
// lines shown again, and logs "console_level_set {level}". Failures are ignored. Only the console
// is filtered.
void apply_log_level(LogConsole& console, std::string_view choice, logging::Logger& log);

// "Clear logs" and the Debug tab's "Clear": empties the console.
void clear_logs(LogConsole& console);

}  // namespace copier::app
