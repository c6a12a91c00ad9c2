/*
 * Keeps log items in items_ and writes those that pass the level and the search text into a text
 * document. append() stores, writes, trims and then scrolls or counts, while a changed filter goes
 * through refill(), which rebuilds the document from items_. following_ chooses between scrolling
 * and counting, and moving_ marks scroll changes made here so that the scroll bar handler ignores
 * them. A Batch puts scrolling and counting off until the outermost one ends. All of this touches
 * widgets and belongs on the UI thread.
 */
#include "app/log_console.h"

#include <QColor>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPushButton>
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
    // With a line spacing of 15 pixels, 18 rows ask for 270, plus the frame and the document
    // margin at top and bottom.
    QSize sizeHint() const override {
        QSize size = QPlainTextEdit::sizeHint();
        const int margins = contentsMargins().top() + contentsMargins().bottom() +
                            static_cast<int>(2 * document()->documentMargin());
        size.setHeight(fontMetrics().lineSpacing() * CONSOLE_ROWS + margins);
        return size;
    }
};

const QTextCharFormat& format_for(int level) {
    // The formats are built once and returned by reference. Choosing by console_tag() keeps colour
    // and tag on the same thresholds.
    static const QTextCharFormat info;
    static const QTextCharFormat warning = [] {
        QTextCharFormat f;
        f.setForeground(QColor(QString::fromLatin1(CONSOLE_WARNING_COLOR)));
        return f;
    }();
    static const QTextCharFormat error = [] {
        QTextCharFormat f;
        f.setForeground(QColor(QString::fromLatin1(CONSOLE_ERROR_COLOR)));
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
    : QWidget(parent),
      text_(new ConsoleText(this)),
      jump_(new QPushButton(this)),
      max_lines_(max_lines) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(text_);
    layout->addWidget(jump_, 0, Qt::AlignRight);
    jump_->hide();
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setWordWrapMode(QTextOption::WordWrap);
    text_->setUndoRedoEnabled(false);  // an undo stack would keep every trimmed line alive
    QObject::connect(jump_, &QPushButton::clicked, this, [this] { jump_to_newest(); });
    // Text laid out after an append moves the end further: a following view goes along.
    QObject::connect(text_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        // Skipped inside a batch, whose end scrolls once for all its lines.
        if (following_ && batch_depth_ == 0) scroll_to_end();
    });
    // The user moving the view away from the end holds it there; back at the end, it follows.
    QObject::connect(text_->verticalScrollBar(), &QScrollBar::valueChanged, this,
                     [this](int value) {
                         if (moving_) return;
                         following_ = value >= text_->verticalScrollBar()->maximum();
                         if (following_) unseen_ = 0;
                         update_jump();
                     });
}

bool LogConsole::shows(const Item& item) const {
    if (item.level < min_level_) return false;
    return filter_.isEmpty() || item.text.contains(filter_, Qt::CaseInsensitive);
}

void LogConsole::show_item(const Item& item) {
    // The text stays read-only for the user; a cursor of our own writes past that.
    QTextCursor cursor(text_->document());
    cursor.movePosition(QTextCursor::End);
    // Each line break starts a new text block, so an item of two lines adds two blocks, the unit
    // line_count() and trim() work in.
    cursor.insertText(item.text, format_for(item.level));
}

void LogConsole::append(int level, std::string_view msg) {
    QString line = QString::fromUtf8(msg.data(), static_cast<qsizetype>(msg.size()));
    line.append(QLatin1Char('\n'));
    items_.push_back(Item{level, std::move(line)});
    // This caps the items, hidden ones included; trim() separately caps the lines in the document.
    if (items_.size() > static_cast<std::size_t>(max_lines_)) items_.pop_front();
    // A hidden item stays in items_ but changes neither the document nor the unseen count.
    if (!shows(items_.back())) return;
    show_item(items_.back());
    try {
        trim();
    } catch (...) {
        // The item stays appended even when trimming fails.
    }
    if (batch_depth_ == 0) {
        after_lines_added(1);
    } else {
        ++batch_added_;
    }
}

void LogConsole::after_lines_added(int added) {
    if (following_) {
        scroll_to_end();
    } else {
        unseen_ += added;
        update_jump();
    }
}

void LogConsole::scroll_to_end() {
    QScrollBar* bar = text_->verticalScrollBar();
    moving_ = true;
    bar->setValue(bar->maximum());
    moving_ = false;
}

void LogConsole::jump_to_newest() {
    following_ = true;
    unseen_ = 0;
    scroll_to_end();
    update_jump();
}

void LogConsole::update_jump() {
    const bool wanted = !following_;
    if (wanted) {
        jump_->setText(QCoreApplication::translate("LogConsole", "Jump to newest (%1 new lines)")
                           .arg(unseen_));
    }
    // isVisibleTo(this) tells whether the button would show if the console did, so the comparison
    // also holds while the console itself is hidden.
    if (jump_->isVisibleTo(this) != wanted) jump_->setVisible(wanted);
}

LogConsole::Batch::Batch(LogConsole& console) : console_(console) {
    // Only the outermost batch resets the count and opens the edit block; nested ones just raise
    // the depth.
    if (console_.batch_depth_++ == 0) {
        console_.batch_added_ = 0;
        QTextCursor(console_.text_->document()).beginEditBlock();
    }
}

LogConsole::Batch::~Batch() {
    // The depth reaches zero before the edit block closes, so a range change set off by the
    // closing can already scroll a following view.
    if (--console_.batch_depth_ == 0) {
        QTextCursor(console_.text_->document()).endEditBlock();
        if (console_.batch_added_ > 0) console_.after_lines_added(console_.batch_added_);
    }
}

void LogConsole::trim() {
    // The document always ends in one empty block after the last line break.
    const int excess = line_count() - max_lines_;
    if (excess <= 0) return;
    QScrollBar* bar = text_->verticalScrollBar();
    const int held_at = bar->value();
    QTextCursor cursor(text_->document());
    cursor.movePosition(QTextCursor::Start);
    // With 10003 lines and a limit of 10000, excess is 3 and the selection runs from the start to
    // the beginning of the fourth line, so whole lines go with their breaks.
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess);
    cursor.removeSelectedText();
    // A held view keeps showing the same lines while the oldest go.
    if (!following_) {
        // Without this mark, a move that lands on the maximum would pass for the user returning to
        // the end and switch following back on.
        moving_ = true;
        bar->setValue(std::max(0, held_at - excess));
        moving_ = false;
    }
}

void LogConsole::refill() {
    // Clearing and refilling move the scroll bar, which must not be taken for the user's
    // scrolling.
    moving_ = true;
    text_->clear();
    QTextCursor(text_->document()).beginEditBlock();
    for (const Item& item : items_) {
        if (shows(item)) show_item(item);
    }
    QTextCursor(text_->document()).endEditBlock();
    // Items can hold several lines, so even a permitted number of items may exceed the line limit.
    trim();
    moving_ = false;
    jump_to_newest();
}

void LogConsole::set_min_level(int level) {
    // An unchanged level returns early, because a refill would throw a held view to the end.
    if (level == min_level_) return;
    min_level_ = level;
    refill();
}

void LogConsole::set_filter(const QString& text) {
    if (text == filter_) return;
    filter_ = text;
    refill();
}

void LogConsole::clear() {
    items_.clear();
    text_->clear();
    jump_to_newest();
}

int LogConsole::line_count() const {
    // An empty document has one block and gives 0; the lines "a" and "b" make three blocks and
    // give 2.
    return text_->document()->blockCount() - 1;
}

int console_level_value(std::string_view choice) {
    if (choice == "INFO") return logging::INFO;
    if (choice == "WARNING") return logging::WARNING;
    if (choice == "ERROR") return logging::ERROR;
    return logging::INFO;
}

void apply_log_level(LogConsole& console, std::string_view choice, logging::Logger& log) {
    const int level = console_level_value(choice);
    try {
        // Set first, so the log line is written only once the console has been filtered without an
        // exception.
        console.set_min_level(level);
        log.info("console_level_set " + std::to_string(level));
    } catch (...) {
    }
}

void clear_logs(LogConsole& console) {
    console.clear();
}

}  // namespace copier::app
