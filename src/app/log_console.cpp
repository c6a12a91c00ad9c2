#include "app/log_console.h"

#include <QColor>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace copier::app {

namespace {

// The text asks for CONSOLE_ROWS lines of height and grows with its frame.
class ConsoleText final : public QPlainTextEdit {
  public:
    using QPlainTextEdit::QPlainTextEdit;
    QSize sizeHint() const override {
        QSize size = QPlainTextEdit::sizeHint();
        const int margins = contentsMargins().top() + contentsMargins().bottom() +
                            static_cast<int>(2 * document()->documentMargin());
        size.setHeight(fontMetrics().lineSpacing() * CONSOLE_ROWS + margins);
        return size;
    }
};

const QTextCharFormat& format_for(int level) {
    static const QTextCharFormat info;
    static const QTextCharFormat warning = [] {
        QTextCharFormat f;
        f.setForeground(QColor("orange"));
        return f;
    }();
    static const QTextCharFormat error = [] {
        QTextCharFormat f;
        f.setForeground(QColor("red"));
        return f;
    }();
    const std::string_view tag = console_tag(level);
    if (tag == "ERROR") return error;
    if (tag == "WARNING") return warning;
    return info;
}

}  // namespace

std::string_view console_tag(int level) {
    if (level >= logging::ERROR) return "ERROR";
    if (level >= logging::WARNING) return "WARNING";
    return "INFO";
}

LogConsole::LogConsole(QWidget* parent, int max_lines)
    : QWidget(parent), text_(new ConsoleText(this)), max_lines_(max_lines) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setWordWrapMode(QTextOption::WordWrap);
    text_->setUndoRedoEnabled(false);  // an undo stack would keep every trimmed line alive
}

void LogConsole::append(int level, std::string_view msg) {
    if (level < min_level_) return;
    // The text stays read-only for the user; a cursor of our own writes past that.
    QTextCursor cursor(text_->document());
    cursor.movePosition(QTextCursor::End);
    QString line = QString::fromUtf8(msg.data(), static_cast<qsizetype>(msg.size()));
    line.append(QLatin1Char('\n'));
    cursor.insertText(line, format_for(level));
    try {
        trim();
    } catch (...) {
        // The item stays appended even when trimming fails.
    }
    if (batch_depth_ == 0) scroll_to_end();
}

void LogConsole::scroll_to_end() {
    QScrollBar* bar = text_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

LogConsole::Batch::Batch(LogConsole& console) : console_(console) {
    if (console_.batch_depth_++ == 0) QTextCursor(console_.text_->document()).beginEditBlock();
}

LogConsole::Batch::~Batch() {
    if (--console_.batch_depth_ == 0) {
        QTextCursor(console_.text_->document()).endEditBlock();
        console_.scroll_to_end();
    }
}

void LogConsole::trim() {
    // The document always ends in one empty block after the last line break.
    const int excess = line_count() - max_lines_;
    if (excess <= 0) return;
    QTextCursor cursor(text_->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess);
    cursor.removeSelectedText();
}

void LogConsole::clear() {
    text_->clear();
}

int LogConsole::line_count() const {
    return text_->document()->blockCount() - 1;
}

int console_level_value(std::string_view choice) {
    if (choice == "INFO") return logging::INFO;
    if (choice == "WARNING") return logging::WARNING;
    if (choice == "ERROR") return logging::ERROR;
    return logging::INFO;
}

void _apply_log_level(LogConsole& console, std::string_view choice, logging::Logger& log) {
    const int level = console_level_value(choice);
    try {
        console.set_min_level(level);
        log.info("console_level_set " + std::to_string(level));
    } catch (...) {
    }
}

void _clear_logs(LogConsole& console) {
    console.clear();
}

}  // namespace copier::app
