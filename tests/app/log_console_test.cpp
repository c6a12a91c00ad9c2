// The log console (colours, level and search filters, trimming by lines, following the newest
// line or holding still while the user reads) and the log pump that feeds it from the UI queue in
// capped batches.

#include "app/log_console.h"

#include <cmath>

#include <gtest/gtest.h>
#include <QColor>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include "app/log_pump.h"
#include "qt_test_env.h"

namespace copier::app {
namespace {

// Returns the text of each console line without the final block. The console ends its text with a
// line break, which leaves an empty block behind: "a" and "b" make three blocks and two lines. An
// empty document has just that one block and gives an empty list.
std::vector<std::string> lines_of(const LogConsole& console) {
    std::vector<std::string> out;
    const QTextDocument* doc = console.text()->document();
    for (QTextBlock b = doc->begin(); b.isValid() && b.next().isValid(); b = b.next())
        out.push_back(b.text().toStdString());
    return out;
}

// The foreground of a line's text, or nothing when it has the text's default colour.
std::optional<QColor> colour_of_line(const LogConsole& console, int line) {
    // Only the first fragment is looked at, and the line number counts from 0. The test is for the
    // property and not for a colour value, so default text is told apart from text explicitly set
    // to the same colour.
    const QTextBlock block = console.text()->document()->findBlockByNumber(line);
    const QTextCharFormat format = block.begin().fragment().charFormat();
    if (!format.hasProperty(QTextFormat::ForegroundBrush)) return std::nullopt;
    return format.foreground().color();
}

class LogConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override { testutil::qt_app(); }
};

TEST_F(LogConsoleTest, ColourFollowsTheLevel) {
    LogConsole console;
    console.append(logging::DEBUG, "debug");
    console.append(logging::INFO, "info");
    console.append(logging::WARNING, "warning");
    console.append(logging::ERROR, "error");
    console.append(logging::CRITICAL, "critical");
    console.append(logging::INFO, "info again");  // no colour carried over from the red line

    EXPECT_EQ(lines_of(console), (std::vector<std::string>{"debug", "info", "warning", "error",
                                                           "critical", "info again"}));
    EXPECT_EQ(colour_of_line(console, 0), std::nullopt);
    EXPECT_EQ(colour_of_line(console, 1), std::nullopt);
    const QColor warning(QString::fromLatin1(CONSOLE_WARNING_COLOR));
    const QColor error(QString::fromLatin1(CONSOLE_ERROR_COLOR));
    EXPECT_EQ(colour_of_line(console, 2), warning);
    EXPECT_EQ(colour_of_line(console, 3), error);
    // Critical has no colour of its own; it shares the one for errors.
    EXPECT_EQ(colour_of_line(console, 4), error);
    // Each readable on the white text: contrast at least 4.5:1.
    auto luminance = [](const QColor& c) {
        // Undoes the sRGB curve of one channel, as the weighted sum below needs linear values.
        auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    for (const QColor& c : {warning, error})
        EXPECT_GE(1.05 / (luminance(c) + 0.05), 4.5) << c.name().toStdString();
    EXPECT_EQ(colour_of_line(console, 5), std::nullopt);
    EXPECT_TRUE(console.text()->isReadOnly());
}

TEST_F(LogConsoleTest, KeepsTheNewestLinesCountingEveryLineOfATrace) {
    LogConsole console(nullptr, 2000);
    // Fills the console exactly to its limit, so nothing has been trimmed yet and the next line is
    // the first to push one out.
    for (int i = 1; i <= 2000; ++i) console.append(logging::INFO, "line " + std::to_string(i));
    EXPECT_EQ(console.line_count(), 2000);

    console.append(logging::INFO, "line 2001");  // one in, the oldest out
    EXPECT_EQ(console.line_count(), 2000);
    EXPECT_EQ(lines_of(console).front(), "line 2");

    std::string with_trace = "failure";
    for (int i = 1; i < 30; ++i) with_trace += "\n  frame " + std::to_string(i);
    console.append(logging::ERROR, with_trace);  // 30 lines in, 30 out
    const auto lines = lines_of(console);
    EXPECT_EQ(lines.size(), 2000u);
    EXPECT_EQ(lines.front(), "line 32");
    EXPECT_EQ(lines.back(), "  frame 29");
    // Index 1999 is the last frame, which shows that the colour covers the whole record and not
    // just its first line.
    EXPECT_EQ(colour_of_line(console, 1999), QColor(QString::fromLatin1(CONSOLE_ERROR_COLOR)));

    // The pump's batched appends leave exactly what single appends leave.
    LogConsole batched(nullptr, 2000);
    logging::LogQueue q;
    for (int i = 1; i <= 2001; ++i) q.put({logging::INFO, "line " + std::to_string(i)});
    q.put({logging::ERROR, with_trace});
    // 2002 records in batches of 200 take eleven passes, the last one moving 2; the twelfth
    // returns 0 and ends the loop.
    while (drain_log_queue(batched, q, 200) > 0) {
    }
    EXPECT_EQ(lines_of(batched), lines);
    EXPECT_EQ(colour_of_line(batched, 1999), QColor(QString::fromLatin1(CONSOLE_ERROR_COLOR)));

    // Five lines meet a limit of three. Dropping "a" is not enough, so the cut falls inside the
    // second record: "b" goes while "c", "d" and "e" stay.
    LogConsole small(nullptr, 3);
    small.append(logging::INFO, "a");
    small.append(logging::INFO, "b\nc\nd\ne");  // may cut the oldest item itself
    EXPECT_EQ(lines_of(small), (std::vector<std::string>{"c", "d", "e"}));
}

TEST_F(LogConsoleTest, LevelAndSearchFilterTheLinesAlreadyShownAndClearEmpties) {
    LogConsole console;
    EXPECT_EQ(console.max_lines(), 10000);
    console.append(logging::INFO, "before");
    console.append(logging::WARNING, "hub warned");
    // Raising the level redraws what is already there: "before" disappears from view but is kept,
    // and it returns further down.
    console.set_min_level(console_level_value("WARNING"));
    EXPECT_EQ(lines_of(console), (std::vector<std::string>{"hub warned"}));
    console.append(logging::INFO, "hidden");
    console.append(logging::ERROR, "Hub failed");
    console.append(logging::WARNING, "shown");
    EXPECT_EQ(lines_of(console), (std::vector<std::string>{"hub warned", "Hub failed", "shown"}));
    // Both filters apply together. "shown" passes the level but lacks the search text, so it goes
    // too.
    console.set_filter(QStringLiteral("HUB"));  // any case
    EXPECT_EQ(lines_of(console), (std::vector<std::string>{"hub warned", "Hub failed"}));
    // Appended while both filters are on, to check that new lines are filtered like those redrawn.
    console.append(logging::WARNING, "not this one");
    console.append(logging::WARNING, "hub again");
    EXPECT_EQ(lines_of(console),
              (std::vector<std::string>{"hub warned", "Hub failed", "hub again"}));
    console.set_filter(QString());
    console.set_min_level(console_level_value("INFO"));
    // All seven records are back in order of arrival, including those that were never visible when
    // they were appended.
    EXPECT_EQ(lines_of(console),
              (std::vector<std::string>{"before", "hub warned", "hidden", "Hub failed", "shown",
                                        "not this one", "hub again"}));

    clear_logs(console);
    EXPECT_EQ(console.line_count(), 0);
    EXPECT_TRUE(console.text()->toPlainText().isEmpty());
}

TEST_F(LogConsoleTest, FollowsTheNewestLineUntilTheUserScrollsUpThenHoldsAndCounts) {
    LogConsole console(nullptr, 300);
    // Small enough that 100 lines do not fit, which gives the scroll bar a range to work with.
    console.resize(400, 160);
    // Needed for the button checks, since a child of a hidden window never counts as visible.
    console.show();
    QScrollBar* bar = console.text()->verticalScrollBar();
    for (int i = 0; i < 100; ++i) console.append(logging::INFO, "line " + std::to_string(i));
    // Lets pending layout and scroll events run before the bar is read; the same goes for the
    // later calls.
    QCoreApplication::processEvents();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(console.jump_button()->isVisible());

    // Any position short of the maximum ends the following; setting the bar in code stands in for
    // the user's scrolling.
    bar->setValue(10);  // the user scrolled up to read
    console.append(logging::INFO, "newer");
    logging::LogQueue q;
    for (int i = 0; i < 50; ++i) q.put({logging::INFO, "queued " + std::to_string(i)});
    drain_log_queue(console, q, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 10);
    EXPECT_FALSE(console.following());
    // One line appended directly and 50 through the pump: both ways count towards the unseen
    // lines, and neither moves the view.
    EXPECT_EQ(console.unseen_lines(), 51);
    EXPECT_TRUE(console.jump_button()->isVisible());
    EXPECT_EQ(console.jump_button()->text().toStdString(), "Jump to newest (51 new lines)");

    // Trimming the oldest lines keeps the same lines in view.
    bar->setValue(bar->maximum() - 20);
    ASSERT_FALSE(console.following());
    // Finds the line under a point just inside the view's top left corner. Its text is what gets
    // compared later, because its number changes when lines above it are trimmed.
    const int top_line = console.text()->cursorForPosition(QPoint(2, 2)).blockNumber();
    const std::string top = lines_of(console).at(static_cast<std::size_t>(top_line));
    for (int i = 0; i < 200; ++i) console.append(logging::INFO, "late " + std::to_string(i));
    QCoreApplication::processEvents();
    EXPECT_EQ(console.line_count(), 300);
    const int top_after = console.text()->cursorForPosition(QPoint(2, 2)).blockNumber();
    EXPECT_EQ(lines_of(console).at(static_cast<std::size_t>(top_after)), top);

    // The button resumes following, which the append below confirms: the bar stays at its maximum
    // without another click.
    console.jump_button()->click();
    EXPECT_TRUE(console.following());
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(console.jump_button()->isVisible());
    console.append(logging::INFO, "followed");
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(LogConsoleTest, ConsoleLevelMapAndApply) {
    EXPECT_EQ(console_level_value("INFO"), 20);
    EXPECT_EQ(console_level_value("WARNING"), 30);
    EXPECT_EQ(console_level_value("ERROR"), 40);
    // DEBUG and an empty name both give the INFO value, so the console's minimum from this map
    // does not go below 20.
    EXPECT_EQ(console_level_value("DEBUG"), 20);
    EXPECT_EQ(console_level_value(""), 20);

    // The real path: the logger's queue outlet feeds the console through the pump.
    auto q = std::make_shared<logging::LogQueue>();
    // The logger runs at DEBUG and feeds the queue, so the choice of what is shown is left to the
    // console.
    auto log = logging::setup_logger("console_test", q, {}, logging::DEBUG);
    LogConsole console;
    log->info("before apply");
    EXPECT_EQ(drain_log_queue(console, *q, 200), 1u);
    // Sets the console's minimum and logs the change through the same logger, which is why the
    // next drain finds a third record.
    apply_log_level(console, "WARNING", *log);
    log->info("after apply");
    log->warning("a warning");
    // Three records reached the queue; "console_level_set 30" is one of them, but at INFO it is
    // below the new minimum and not shown, like the line shown before.
    EXPECT_EQ(drain_log_queue(console, *q, 200), 3u);

    auto lines = lines_of(console);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("| WARNING | a warning"), std::string::npos);
    EXPECT_EQ(console.min_level(), 30);
    apply_log_level(console, "INFO", *log);
    lines = lines_of(console);
    // The four are the first line and the three records drained after it. Nothing drains the queue
    // after the second change of level, so a record logged by that call is not among them.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("| INFO | before apply"), std::string::npos);
    EXPECT_EQ(log->level(), logging::DEBUG);  // only the console is filtered
}

// The return value is the number of records taken, 200 + 200 + 100 for the 500 queued. It becomes
// 0 once the queue is empty, which loops that drain until nothing is left rely on.
TEST_F(LogConsoleTest, PumpDrainsAtMostAFullBatchPerTick) {
    LogConsole console;
    logging::LogQueue q;
    for (int i = 0; i < 500; ++i) q.put({logging::INFO, "item " + std::to_string(i)});
    EXPECT_EQ(drain_log_queue(console, q, 200), 200u);
    EXPECT_EQ(drain_log_queue(console, q, 200), 200u);
    EXPECT_EQ(drain_log_queue(console, q, 200), 100u);
    EXPECT_EQ(drain_log_queue(console, q, 200), 0u);
    const auto lines = lines_of(console);
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front(), "item 0");
    EXPECT_EQ(lines.back(), "item 499");
}

TEST_F(LogConsoleTest, PumpChainDrainsAtOnceThenOnItsTimerUntilItsOwnerGoes) {
    // Owns the pump separately from the console, so that the pump can be ended below while the
    // console lives on to be checked.
    auto root = std::make_unique<QObject>();
    LogConsole console;
    auto q = std::make_shared<logging::LogQueue>();
    for (int i = 0; i < 500; ++i) q->put({logging::INFO, "item " + std::to_string(i)});

    // Takes 200 records before returning; the other 300 need two more batches, which come only
    // while the event loop runs.
    pump_log_queue(root.get(), &console, q, 10, 200);
    EXPECT_EQ(console.line_count(), 200);  // the first batch without waiting for the loop
    ASSERT_TRUE(testutil::run_loop_until([&] { return console.line_count() == 500; }));

    // "Clear logs" while items wait: the console empties, the waiting items come next tick.
    q->put({logging::INFO, "queued 1"});
    q->put({logging::INFO, "queued 2"});
    // Clearing touches the console alone and not the queue, so the two waiting records still
    // arrive and the count goes from 0 to 2.
    clear_logs(console);
    EXPECT_EQ(console.line_count(), 0);
    ASSERT_TRUE(testutil::run_loop_until([&] { return console.line_count() == 2; }));

    root.reset();  // the chain ends with its owner
    q->put({logging::INFO, "after"});
    // Runs the loop for four times the interval of 10 given to the pump, long enough for a pump
    // still alive to have fetched the record.
    QTest::qWait(40);
    EXPECT_EQ(console.line_count(), 2);
}

}  // namespace
}  // namespace copier::app
