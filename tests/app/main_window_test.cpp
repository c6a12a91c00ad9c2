// The main window as people meet it: whole at every display scale and with a large font, its
// values readable through the accessibility interface, and usable from the keyboard.
//
// Qt takes the scale factor once, before the application object exists, and a test program has
// one application for its whole life. So each scale runs in a child process: MainWindowLayout
// starts this same program with the scale, font and screen in the environment, and the child
// runs MainWindowProbe, which the parent's own run skips.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTest>

#include "app/live_list_model.h"
#include "app/log_console.h"
#include "app/main_window_ui.h"
#include "app/translations.h"
#include "app_harness.h"
#include "qt_test_env.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace copier {
namespace {

using testutil::qt_app;
using testutil::run_loop_until;

constexpr const char* kProbeEnv = "MAIN_WINDOW_PROBE";  // set in the child only
constexpr const char* kFontEnv = "MAIN_WINDOW_FONT_PT";
constexpr const char* kFitsEnv = "MAIN_WINDOW_FITS";
constexpr const char* kShotEnv = "MAIN_WINDOW_SHOT";
constexpr const char* kNoAcrossEnv = "MAIN_WINDOW_NO_ACROSS";
constexpr const char* kLanguageEnv = "MAIN_WINDOW_LANGUAGE";
constexpr const char* kDebugShotEnv = "MAIN_WINDOW_DEBUG_SHOT";

std::string describe(const QWidget* w) {
    std::string text = w->metaObject()->className();
    if (!w->accessibleName().isEmpty()) text += " '" + w->accessibleName().toStdString() + "'";
    if (const auto* label = qobject_cast<const QLabel*>(w))
        text += " \"" + label->text().left(40).toStdString() + "\"";
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        text += " \"" + button->text().toStdString() + "\"";
    if (const auto* box = qobject_cast<const QGroupBox*>(w))
        text += " [" + box->title().toStdString() + "]";
    return text;
}

std::string describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

// The least size a layout may give a widget: its explicit minimum where it has one, otherwise
// its minimum size hint.
QSize least_size(const QWidget* w) {
    const QSize hint = w->minimumSizeHint().expandedTo(QSize(0, 0));
    const QSize set = w->minimumSize();
    return {set.width() > 0 ? set.width() : hint.width(),
            set.height() > 0 ? set.height() : hint.height()};
}

void collect_layout_widgets(QLayout* layout, std::vector<QWidget*>& out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget()) {
            if (w->isVisible()) out.push_back(w);
        } else if (QLayout* inner = item->layout()) {
            collect_layout_widgets(inner, out);
        }
    }
}

// Every visible widget laid out by a layout of `root` (root included) gets at least its least
// size, lies inside its parent and overlaps none of the widgets sharing its layout.
void expect_nothing_squeezed(QWidget* root) {
    QList<QWidget*> holders = root->findChildren<QWidget*>();
    holders.push_back(root);
    for (QWidget* holder : holders) {
        if (!holder->isVisible() || !holder->layout()) continue;
        std::vector<QWidget*> laid;
        collect_layout_widgets(holder->layout(), laid);
        for (std::size_t i = 0; i < laid.size(); ++i) {
            QWidget* w = laid[i];
            const QSize least = least_size(w);
            EXPECT_GE(w->width(), least.width()) << describe(w) << " in " << describe(holder);
            EXPECT_GE(w->height(), least.height()) << describe(w) << " in " << describe(holder);
            EXPECT_TRUE(holder->rect().contains(w->geometry()))
                << describe(w) << " at " << describe(w->geometry()) << " outside "
                << describe(holder) << " " << describe(holder->rect());
            for (std::size_t j = i + 1; j < laid.size(); ++j) {
                EXPECT_FALSE(w->geometry().intersects(laid[j]->geometry()))
                    << describe(w) << " at " << describe(w->geometry()) << " overlaps "
                    << describe(laid[j]) << " at " << describe(laid[j]->geometry()) << " in "
                    << describe(holder);
            }
        }
    }
}

// The first LIVE_LIST_ROWS rows lie wholly inside the list's viewport, also with a line far
// wider than the list.
void expect_live_rows_whole(QListView* list, app::LiveListModel* model) {
    model->clear();
    std::vector<std::string> lines{std::string(400, 'x')};
    for (int i = 1; i < app::LIVE_LIST_ROWS + 2; ++i) lines.push_back("line " + std::to_string(i));
    model->add_lines(lines);
    list->scrollToTop();
    QCoreApplication::processEvents();
    const int view_height = list->viewport()->height();
    for (int i = 0; i < app::LIVE_LIST_ROWS; ++i) {
        const QRect row = list->visualRect(model->index(i));
        EXPECT_GE(row.top(), 0) << "row " << i;
        EXPECT_LE(row.bottom(), view_height - 1)
            << "row " << i << " " << describe(row) << " in a viewport " << view_height << " high";
    }
}

class MainWindowProbe : public testutil::AppHarness {};

TEST_F(MainWindowProbe, WholeWindowHolds) {
    if (!std::getenv(kProbeEnv)) GTEST_SKIP() << "runs in MainWindowLayout's child processes";
    if (const char* points = std::getenv(kFontEnv)) {
        QFont font = QApplication::font();
        font.setPointSize(std::atoi(points));
        QApplication::setFont(font);
    }
    const std::string fit_rule = std::getenv(kFitsEnv) ? std::getenv(kFitsEnv) : "1";
    if (const char* language = std::getenv(kLanguageEnv)) {
        ASSERT_TRUE(app::install_translation(*qApp, QLocale(QString::fromLatin1(language))));
    }

    app::MainWindow& window = start_app();
    // What the layout asks for before the window is shown and any size is forced on it.
    const QSize wanted = window.sizeHint();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    const QRect room = window.screen()->availableGeometry();

    EXPECT_TRUE(room.contains(window.frameGeometry()))
        << describe(window.frameGeometry()) << " on a screen of " << describe(room);
    QScrollArea* scroll = ui().control_scroll;
    // On a screen at the edge of what the window needs the fonts decide; either outcome must
    // then hold in full.
    const bool fits =
        fit_rule == "1" || (fit_rule == "either" && scroll->verticalScrollBar()->maximum() == 0);
    if (fits) {
        const QSize open =
            wanted.expandedTo(QSize(app::WINDOW_OPEN_WIDTH, app::WINDOW_OPEN_HEIGHT));
        // The open size gives way to the screen (less the title bar), as size_main_window does;
        // the live list then gives up what the screen lacks, and nothing scrolls.
        const int frame = window.style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        const int title = window.style()->pixelMetric(QStyle::PM_TitleBarHeight);
        EXPECT_EQ(window.size(), open.boundedTo(QSize(room.width() - 2 * frame,
                                                      room.height() - title - 2 * frame)));
        EXPECT_GE(window.minimumWidth(), app::WINDOW_FLOOR_WIDTH);
        EXPECT_GE(window.minimumHeight(), app::WINDOW_FLOOR_HEIGHT);
        EXPECT_GE(window.minimumWidth(), window.minimumSizeHint().width());
        EXPECT_GE(window.minimumHeight(), window.minimumSizeHint().height());
        // The whole Control tab shows at once.
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
    } else {
        // The screen is too small: the window fills it and the Control tab scrolls down (never
        // across on the common screens), also to the field that Tab moves to.
        EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
        if (std::getenv(kNoAcrossEnv)) {
            EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
        }
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ui().clear_logs->setFocus();
        QTest::keyClick(ui().clear_logs, Qt::Key_Tab);
        ASSERT_TRUE(ui().reset_mapping->hasFocus());
        const QRect button(ui().reset_mapping->mapTo(scroll->viewport(), QPoint(0, 0)),
                           ui().reset_mapping->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(button)) << describe(button);
    }

    for (int tab = ui().tabs->count() - 1; tab >= 0; --tab) {
        ui().tabs->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        SCOPED_TRACE("tab " + ui().tabs->tabText(tab).toStdString());
        expect_nothing_squeezed(&window);
    }
    // The status line is in view, whole, on every tab.
    for (int tab = 0; tab < ui().tabs->count(); ++tab) {
        ui().tabs->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        EXPECT_TRUE(ui().status->isVisible());
        const QRect status(ui().status->mapTo(&window, QPoint(0, 0)), ui().status->size());
        EXPECT_TRUE(window.rect().contains(status)) << describe(status);
        EXPECT_GE(ui().status->height(), ui().status->sizeHint().height());
    }
    ui().tabs->setCurrentIndex(0);
    expect_live_rows_whole(ui().live_list, app().live_model());

    if (const char* shot = std::getenv(kShotEnv)) {
        app().live_model()->clear();
        app().live_model()->add_lines(
            {"2024-01-31T09:05:00Z | HELLO_ACK",
             "2024-01-31T09:05:01Z | OPEN ticket=1001 EURUSD | copied → #5001",
             "2024-01-31T09:05:02Z | OPEN ticket=1002 GBPUSD | not copied: MT5 not connected",
             "2024-01-31T09:05:03Z | CLOSE ticket=1001 EURUSD | copied → #5001"});
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.grab().save(QString::fromStdString(shot)));
    }
    // The Debug tab while lines arrive, the view held a little above the end.
    if (const char* shot = std::getenv(kDebugShotEnv)) {
        ui().tabs->setCurrentIndex(1);
        app::LogConsole& console = *app().console();
        const int levels[] = {logging::INFO, logging::WARNING, logging::INFO, logging::ERROR};
        for (int i = 0; i < 120; ++i)
            console.append(levels[i % 4], "2024-01-31 09:05:" + std::to_string(10 + i % 50) +
                                              " | line " + std::to_string(i));
        QCoreApplication::processEvents();
        console.text()->verticalScrollBar()->setValue(
            console.text()->verticalScrollBar()->maximum() - 8);
        for (int i = 0; i < 7; ++i)
            console.append(logging::WARNING,
                           "2024-01-31 09:06:00 | WARNING | signal_not_copied event=OPEN ticket=" +
                               std::to_string(2000 + i) + " reason=execution_off");
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.grab().save(QString::fromStdString(shot)));
    }
}

// A scale factor, font and screen for one child run.
struct LayoutCase {
    const char* name;
    const char* scale;
    int font_points;                  // 0: the default font
    int screen_width, screen_height;  // device pixels
    bool fits;                        // whether the whole window fits that screen
    const char* shot;                 // screenshot saved in the build folder, or nullptr
    bool no_across = true;            // the Control tab never scrolls sideways
    const char* language = nullptr;   // a translation to show the window in
    bool fit_up_to_fonts = false;     // borderline: whether it fits depends on the fonts
};

const LayoutCase kLayoutCases[] = {
    {"Scale1", "1", 0, 3840, 2400, true, "main_window_scale_1.png"},
    {"Scale1_25", "1.25", 0, 3840, 2400, true, nullptr},
    {"Scale1_5", "1.5", 0, 3840, 2400, true, "main_window_scale_1_5.png"},
    {"Scale2", "2", 0, 3840, 2400, true, nullptr},
    {"Font12pt", "1", 12, 3840, 2400, true, "main_window_font_12pt.png"},
    {"Font12ptScale1_5", "1.5", 12, 3840, 2400, true, nullptr},
    {"Font12ptScale2", "2", 12, 3840, 2400, true, nullptr},
    // 853x480 logical pixels: smaller than the window's floor and its content.
    {"SmallScreen", "1.5", 12, 1280, 720, false, "main_window_small_screen.png", false},
    // The common laptop screens at their usual display scales.
    {"Laptop1366x768At100", "1", 0, 1366, 768, true, "main_window_1366x768_100.png"},
    // Linux's fonts need a few pixels more than the screen has, the Windows build's fit.
    {"Laptop1366x768At125", "1.25", 0, 1366, 768, false, "main_window_1366x768_125.png", true,
     nullptr, true},
    {"Laptop1920x1080At125", "1.25", 0, 1920, 1080, true, "main_window_1920x1080_125.png"},
    {"Laptop1920x1080At150", "1.5", 0, 1920, 1080, true, "main_window_1920x1080_150.png"},
    {"Laptop1920x1080At200", "2", 0, 1920, 1080, false, "main_window_1920x1080_200.png"},
    // Spanish texts are longer: the same screens still hold them.
    {"Spanish1366x768At100", "1", 0, 1366, 768, true, "main_window_spanish.png", true, "es"},
    {"Spanish1920x1080At150", "1.5", 0, 1920, 1080, true, nullptr, true, "es"},
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

class MainWindowLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MainWindowLayout, NothingSqueezedAtThisScaleAndFont) {
    const LayoutCase& c = GetParam();
    qt_app();
    testutil::TempDir dir;
    // The offscreen platform reads its screens from this file.
    const std::filesystem::path screens = dir.path() / "screens.json";
    std::ofstream(screens) << "{\"windowFrameMargins\": false, \"screens\": [{\"name\": \"probe\", "
                              "\"x\": 0, \"y\": 0, \"width\": "
                           << c.screen_width << ", \"height\": " << c.screen_height
                           << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}";

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Named relative to the child's working folder: the platform's options are split at
    // colons, so a Windows path's drive letter would cut it.
    env.insert("QT_QPA_PLATFORM", QStringLiteral("offscreen:configfile=screens.json"));
    env.insert("QT_SCALE_FACTOR", c.scale);
    env.remove("QT_FONT_DPI");
    env.remove("QT_SCREEN_SCALE_FACTORS");
    env.insert(kProbeEnv, "1");
    env.insert(kFitsEnv, c.fit_up_to_fonts ? "either" : c.fits ? "1" : "0");
    if (c.font_points > 0) env.insert(kFontEnv, QString::number(c.font_points));
    if (c.no_across) env.insert(kNoAcrossEnv, "1");
    if (c.language) env.insert(kLanguageEnv, c.language);
    if (c.shot && std::string(c.name) == "Laptop1366x768At100")
        env.insert(kDebugShotEnv,
                   QString::fromStdString((std::filesystem::path(COPIER_BIN_DIR).parent_path() /
                                           "main_window_debug_tab.png")
                                              .string()));
    env.remove("LANGUAGE");
    env.insert("LANG", "C");
    env.insert("LC_ALL", "C");
    if (c.shot)
        env.insert(kShotEnv,
                   QString::fromStdString(
                       (std::filesystem::path(COPIER_BIN_DIR).parent_path() / c.shot).string()));

    QProcess child;
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MainWindowProbe.WholeWindowHolds")});
    ASSERT_TRUE(child.waitForFinished(90000));
    const std::string output = child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[       OK ] MainWindowProbe.WholeWindowHolds"), std::string::npos)
        << output;
}

INSTANTIATE_TEST_SUITE_P(Scales, MainWindowLayout, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

QString spoken(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Records the objects whose accessible name changed, while a platform accessibility bridge is
// active (an AT-SPI bus, UI Automation). Qt sends no such events without one, as offscreen.
class NameChangeRecorder {
  public:
    NameChangeRecorder() : active_(bridge_active()) {
        if (active_) QAccessible::installUpdateHandler(&record);
        seen().clear();
    }
    ~NameChangeRecorder() {
        if (active_) QAccessible::installUpdateHandler(nullptr);
    }
    bool active() const { return active_; }
    bool saw(const QObject* object) const { return seen().count(object) > 0; }

  private:
    // A bridge comes up over D-Bus a little after the application starts.
    static bool bridge_active() {
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) return false;
        return run_loop_until([] { return QAccessible::isActive(); }, 2000);
    }

    static std::set<const QObject*>& seen() {
        static std::set<const QObject*> objects;
        return objects;
    }
    static void record(QAccessibleEvent* event) {
        if (event->type() == QAccessible::NameChanged) seen().insert(event->object());
    }
    bool active_;
};

class MainWindowAccess : public testutil::AppHarness {};

TEST_F(MainWindowAccess, ValueLabelsSpeakWhatTheyShowAndFieldsTheirCaptions) {
    start_app();
    EXPECT_EQ(spoken(ui().status), "MT5: OFF | HUB: OFF | Mapping: 0");
    EXPECT_EQ(spoken(ui().autotrading), "AutoTrading: Unknown");
    EXPECT_EQ(spoken(ui().chip_mt5), "MT5: OFF");
    EXPECT_EQ(spoken(ui().chip_hub), "HUB: OFF");

    std::optional<NameChangeRecorder> changes(std::in_place);
    connect_mt5();
    EXPECT_TRUE(run_loop_until([&] {
        return spoken(ui().status) == "MT5: CONNECTED | HUB: OFF | Mapping: 0";
    })) << spoken(ui().status).toStdString();
    EXPECT_EQ(spoken(ui().status), ui().status->text());
    EXPECT_EQ(spoken(ui().autotrading), "AutoTrading: Enabled");
    EXPECT_EQ(spoken(ui().chip_mt5), "MT5: CONNECTED");
    if (changes->active()) {
        for (QWidget* label :
             {static_cast<QWidget*>(ui().status), static_cast<QWidget*>(ui().autotrading),
              static_cast<QWidget*>(ui().chip_mt5)})
            EXPECT_TRUE(changes->saw(label)) << describe(label);
    }
    changes.reset();

    const QString exec_before = spoken(ui().chip_exec);
    ui().execution_enabled->toggle();
    EXPECT_NE(spoken(ui().chip_exec), exec_before);
    EXPECT_EQ(spoken(ui().chip_exec), ui().chip_exec->text());

    // Each field is named by the caption shown beside it, and the caption labels it. Qt on Linux
    // speaks a combo box's current value as its name and leaves the caption to the relation.
    int captions = 0;
    for (QLabel* caption : app().findChildren<QLabel*>()) {
        QWidget* field = caption->buddy();
        if (!field) continue;
        ++captions;
        EXPECT_EQ(field->accessibleName(), caption->text()) << describe(field);
        if (!qobject_cast<QComboBox*>(field)) {
            EXPECT_EQ(spoken(field), caption->text()) << describe(field);
        }
        bool labelled = false;
        const auto labels =
            QAccessible::queryAccessibleInterface(field)->relations(QAccessible::Label);
        for (const auto& [label, relation] : labels) labelled |= label->object() == caption;
        EXPECT_TRUE(labelled) << describe(field);
    }
    EXPECT_EQ(captions, 21);  // 13 on the Control tab, 8 on the Rules tab
}

TEST(MainWindowKeyboard, TabFollowsReadingOrderAndKeysPressEveryButton) {
    qt_app();
    QWidget window;
    app::MainWindowUi ui;
    app::apply_look(&window);
    app::build_main_window_ui(&window, ui);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    const std::vector<QWidget*> reading_order = {ui.terminal_path,
                                                 ui.browse,
                                                 ui.expected_login,
                                                 ui.check,
                                                 ui.detect_symbols,
                                                 ui.hub_mode,
                                                 ui.hub_host,
                                                 ui.hub_port,
                                                 ui.hub_account_key,
                                                 ui.multiplier,
                                                 ui.magic,
                                                 ui.sym_prefix,
                                                 ui.sym_suffix,
                                                 ui.fixed_lot_enabled,
                                                 ui.fixed_lot,
                                                 ui.connect_mt5,
                                                 ui.connect_hub,
                                                 ui.stop_hub,
                                                 ui.execution_enabled,
                                                 ui.clear_logs,
                                                 ui.reset_mapping,
                                                 ui.live_list};
    ui.terminal_path->setFocus();
    ASSERT_TRUE(run_loop_until([&] { return ui.terminal_path->hasFocus(); }));
    for (std::size_t i = 1; i < reading_order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), reading_order[i])
            << "after " << describe(reading_order[i - 1]) << " came "
            << (QApplication::focusWidget() ? describe(QApplication::focusWidget()) : "nothing");
    }

    // Space presses each button of both tabs once it has the focus.
    for (int tab = 0; tab < ui.tabs->count(); ++tab) {
        ui.tabs->setCurrentIndex(tab);
        for (QPushButton* button : ui.tabs->widget(tab)->findChildren<QPushButton*>()) {
            int presses = 0;
            QObject::connect(button, &QPushButton::clicked, [&presses] { ++presses; });
            button->setFocus();
            ASSERT_TRUE(run_loop_until([&] { return button->hasFocus(); })) << describe(button);
            QTest::keyClick(button, Qt::Key_Space);
            EXPECT_EQ(presses, 1) << describe(button);
            button->disconnect();
        }
    }
}

}  // namespace
}  // namespace copier
