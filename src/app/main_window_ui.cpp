#include "app/main_window_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyleFactory>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

namespace copier::app {
namespace {

constexpr int kMargin = 10;

QFont base_font() {
    return QFont(QStringLiteral("Segoe UI"), 9);
}

// Frame titles are bold; the widgets inside keep the normal font, which Qt would otherwise
// inherit from the frame.
QGroupBox* make_frame(const QString& title, QWidget* parent) {
    auto* frame = new QGroupBox(title, parent);
    QFont bold = base_font();
    bold.setBold(true);
    frame->setFont(bold);
    return frame;
}

void unbold_children(QGroupBox* frame) {
    for (QWidget* child : frame->findChildren<QWidget*>()) child->setFont(base_font());
}

int chars_width(const QWidget* w, int chars) {
    const QFontMetrics metrics(base_font());
    // Text width plus room for the entry's frame and margins.
    return metrics.horizontalAdvance(QLatin1Char('0')) * chars +
           2 * w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 8;
}

QLineEdit* make_entry(const QString& accessible_name, QWidget* parent, int width_chars = 0) {
    auto* entry = new QLineEdit(parent);
    entry->setAccessibleName(accessible_name);
    if (width_chars > 0) entry->setFixedWidth(chars_width(entry, width_chars));
    return entry;
}

QLabel* make_chip(const QString& text, bool on, QWidget* parent) {
    auto* chip = new QLabel(text, parent);
    paint_chip(chip, on);
    return chip;
}

QWidget* build_status_bar(QWidget* parent, MainWindowUi& ui) {
    auto* bar = new QWidget(parent);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    ui.chip_mt5 = make_chip(QStringLiteral("MT5: OFF"), false, bar);
    ui.chip_hub = make_chip(QStringLiteral("HUB: OFF"), false, bar);
    ui.chip_exec = make_chip(QStringLiteral("EXEC: OFF"), true, bar);
    row->addWidget(ui.chip_mt5);
    row->addWidget(ui.chip_hub);
    row->addWidget(ui.chip_exec);
    row->addStretch(1);
    row->addWidget(new QLabel(QStringLiteral("Halvorex Trading Group"), bar));
    return bar;
}

QGroupBox* build_mt5_frame(QWidget* parent, MainWindowUi& ui) {
    auto* frame = make_frame(QStringLiteral("MT5"), parent);
    auto* grid = new QGridLayout(frame);
    grid->setColumnStretch(1, 1);

    grid->addWidget(new QLabel(QStringLiteral("Terminal (terminal64.exe)"), frame), 0, 0,
                    Qt::AlignLeft);
    ui.terminal_path = make_entry(QStringLiteral("Terminal (terminal64.exe)"), frame);
    grid->addWidget(ui.terminal_path, 0, 1);
    ui.browse = new QPushButton(QStringLiteral("Browse…"), frame);
    grid->addWidget(ui.browse, 0, 2, Qt::AlignRight);

    grid->addWidget(new QLabel(QStringLiteral("Expected login (optional)"), frame), 1, 0,
                    Qt::AlignLeft);
    // The login entry and the AutoTrading labels share column 1 at fixed offsets.
    auto* login_cell = new QWidget(frame);
    ui.expected_login = make_entry(QStringLiteral("Expected login (optional)"), login_cell, 18);
    ui.expected_login->move(0, 0);
    auto* autotrading_label = new QLabel(QStringLiteral("AutoTrading"), login_cell);
    autotrading_label->move(210, 3);
    ui.autotrading = new QLabel(QStringLiteral("Unknown"), login_cell);
    ui.autotrading->setAccessibleName(QStringLiteral("AutoTrading status"));
    ui.autotrading->move(290, 3);
    ui.autotrading->setMinimumWidth(80);
    login_cell->setMinimumHeight(ui.expected_login->sizeHint().height());
    login_cell->setMinimumWidth(290 + 80);
    grid->addWidget(login_cell, 1, 1);

    auto* buttons = new QWidget(frame);
    auto* button_row = new QHBoxLayout(buttons);
    button_row->setContentsMargins(0, 0, 0, 0);
    button_row->setSpacing(8);
    ui.check = new QPushButton(QStringLiteral("Check"), buttons);
    ui.detect_symbols = new QPushButton(QStringLiteral("Detect symbols"), buttons);
    button_row->addWidget(ui.check);
    button_row->addWidget(ui.detect_symbols);
    grid->addWidget(buttons, 1, 2, Qt::AlignRight);
    return frame;
}

QGroupBox* build_hub_frame(QWidget* parent, MainWindowUi& ui) {
    auto* frame = make_frame(QStringLiteral("HUB Connection"), parent);
    auto* grid = new QGridLayout(frame);
    grid->setColumnStretch(1, 1);

    grid->addWidget(new QLabel(QStringLiteral("Mode"), frame), 0, 0, Qt::AlignLeft);
    ui.hub_mode = new QComboBox(frame);
    ui.hub_mode->setEditable(false);  // accepts only its values
    ui.hub_mode->addItems({QString::fromUtf8(HUB_MODE_LOCAL), QString::fromUtf8(HUB_MODE_REMOTE)});
    ui.hub_mode->setAccessibleName(QStringLiteral("Mode"));
    grid->addWidget(ui.hub_mode, 0, 1, 1, 3);

    grid->addWidget(new QLabel(QStringLiteral("Host"), frame), 1, 0, Qt::AlignLeft);
    ui.hub_host = make_entry(QStringLiteral("Host"), frame);
    grid->addWidget(ui.hub_host, 1, 1, 1, 3);

    grid->addWidget(new QLabel(QStringLiteral("Port"), frame), 2, 0, Qt::AlignLeft);
    ui.hub_port = make_entry(QStringLiteral("Port"), frame, 10);
    grid->addWidget(ui.hub_port, 2, 1, Qt::AlignLeft);

    grid->addWidget(new QLabel(QStringLiteral("Account Key"), frame), 3, 0, Qt::AlignLeft);
    ui.hub_account_key = make_entry(QStringLiteral("Account Key"), frame);
    ui.hub_account_key->setEchoMode(QLineEdit::Password);
    grid->addWidget(ui.hub_account_key, 3, 1, 1, 3);

    grid->addWidget(new QLabel(hub_examples_text(), frame), 4, 0, 1, 4, Qt::AlignLeft);
    return frame;
}

QGroupBox* build_copy_frame(QWidget* parent, MainWindowUi& ui) {
    auto* frame = make_frame(QStringLiteral("Copy settings"), parent);
    auto* grid = new QGridLayout(frame);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    grid->addWidget(new QLabel(QStringLiteral("Multiplier"), frame), 0, 0, Qt::AlignLeft);
    ui.multiplier = make_entry(QStringLiteral("Multiplier"), frame, 10);
    grid->addWidget(ui.multiplier, 0, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("Magic"), frame), 0, 2, Qt::AlignLeft);
    ui.magic = make_entry(QStringLiteral("Magic"), frame, 10);
    grid->addWidget(ui.magic, 0, 3, Qt::AlignLeft);

    grid->addWidget(new QLabel(QStringLiteral("Symbol prefix"), frame), 1, 0, Qt::AlignLeft);
    ui.sym_prefix = make_entry(QStringLiteral("Symbol prefix"), frame);
    grid->addWidget(ui.sym_prefix, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Symbol suffix"), frame), 1, 2, Qt::AlignLeft);
    ui.sym_suffix = make_entry(QStringLiteral("Symbol suffix"), frame);
    grid->addWidget(ui.sym_suffix, 1, 3);

    ui.fixed_lot_enabled = new QCheckBox(QStringLiteral("Force fixed lot"), frame);
    ui.fixed_lot_enabled->setAccessibleName(QStringLiteral("Force fixed lot"));
    grid->addWidget(ui.fixed_lot_enabled, 2, 0, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("Fixed lot"), frame), 2, 1, Qt::AlignRight);
    ui.fixed_lot = make_entry(QStringLiteral("Fixed lot"), frame, 10);
    grid->addWidget(ui.fixed_lot, 2, 2, Qt::AlignLeft);
    return frame;
}

QGroupBox* build_actions_frame(QWidget* parent, MainWindowUi& ui) {
    auto* frame = make_frame(QStringLiteral("Actions"), parent);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    row->setSpacing(0);
    ui.connect_mt5 = new QPushButton(QStringLiteral("Connect MT5"), frame);
    ui.connect_hub = new QPushButton(QStringLiteral("Connect HUB"), frame);
    ui.stop_hub = new QPushButton(QStringLiteral("STOP (disconnect)"), frame);
    ui.execution_enabled = new QCheckBox(QStringLiteral("Execution ON"), frame);
    ui.execution_enabled->setAccessibleName(QStringLiteral("Execution ON"));
    ui.clear_logs = new QPushButton(QStringLiteral("Clear logs"), frame);
    ui.reset_mapping = new QPushButton(QStringLiteral("Reset mapping"), frame);
    row->addWidget(ui.connect_mt5);
    row->addSpacing(10);
    row->addWidget(ui.connect_hub);
    row->addSpacing(10);
    row->addWidget(ui.stop_hub);
    row->addSpacing(18);
    row->addWidget(ui.execution_enabled);
    row->addStretch(1);
    row->addWidget(ui.clear_logs);
    row->addSpacing(10);
    row->addWidget(ui.reset_mapping);
    return frame;
}

QGroupBox* build_live_frame(QWidget* parent, MainWindowUi& ui) {
    auto* frame = make_frame(QStringLiteral("Live events (last)"), parent);
    auto* box = new QVBoxLayout(frame);
    ui.live_list = new QListWidget(frame);
    ui.live_list->setAccessibleName(QStringLiteral("Live events"));
    ui.live_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui.live_list->setFont(base_font());
    const int row_height = QFontMetrics(base_font()).height() + 2;
    ui.live_list->setFixedHeight(row_height * LIVE_LIST_ROWS + 2 * ui.live_list->frameWidth() + 4);
    box->addWidget(ui.live_list);
    frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return frame;
}

QWidget* build_control_tab(QWidget* parent, MainWindowUi& ui) {
    auto* tab = new QWidget(parent);
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, kMargin, 0, 0);
    column->setSpacing(0);

    auto* bar = build_status_bar(tab, ui);
    auto* bar_box = new QHBoxLayout();
    bar_box->setContentsMargins(kMargin, 0, kMargin, 0);
    bar_box->addWidget(bar);
    column->addLayout(bar_box);

    auto* separator = new QFrame(tab);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    auto* sep_box = new QHBoxLayout();
    sep_box->setContentsMargins(kMargin, 8, kMargin, 0);
    sep_box->addWidget(separator);
    column->addLayout(sep_box);

    auto* content = new QWidget(tab);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    stack->setSpacing(kMargin);

    QGroupBox* mt5 = build_mt5_frame(content, ui);
    stack->addWidget(mt5);

    auto* pair = new QHBoxLayout();
    pair->setSpacing(kMargin);
    QGroupBox* hub = build_hub_frame(content, ui);
    QGroupBox* copy = build_copy_frame(content, ui);
    pair->addWidget(hub, 1);
    pair->addWidget(copy, 1);
    stack->addLayout(pair);

    QGroupBox* actions = build_actions_frame(content, ui);
    stack->addWidget(actions);
    QGroupBox* live = build_live_frame(content, ui);
    stack->addWidget(live);

    ui.status =
        new QLabel(QStringLiteral("MT5: disconnected | HUB: disconnected | Mapping: 0"), content);
    ui.status->setAccessibleName(QStringLiteral("Status"));
    stack->addWidget(ui.status);
    stack->addStretch(1);
    column->addWidget(content, 1);

    for (QGroupBox* frame : {mt5, hub, copy, actions, live}) unbold_children(frame);
    return tab;
}

QWidget* build_debug_tab(QWidget* parent, MainWindowUi& ui) {
    auto* tab = new QWidget(parent);
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kMargin);

    auto* diagnostics = make_frame(QStringLiteral("Startup diagnostics"), tab);
    auto* diag_box = new QVBoxLayout(diagnostics);
    diag_box->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    diag_box->addWidget(new QLabel(QString::fromUtf8(STARTUP_NOTE), diagnostics));
    unbold_children(diagnostics);
    column->addWidget(diagnostics);

    auto* level_row = new QHBoxLayout();
    level_row->setSpacing(8);
    level_row->addWidget(new QLabel(QStringLiteral("Console level"), tab));
    ui.console_level = new QComboBox(tab);
    ui.console_level->setEditable(false);
    ui.console_level->addItems(
        {QStringLiteral("INFO"), QStringLiteral("WARNING"), QStringLiteral("ERROR")});
    ui.console_level->setAccessibleName(QStringLiteral("Console level"));
    level_row->addWidget(ui.console_level);
    ui.apply_level = new QPushButton(QStringLiteral("Apply"), tab);
    ui.clear_console = new QPushButton(QStringLiteral("Clear"), tab);
    level_row->addWidget(ui.apply_level);
    level_row->addWidget(ui.clear_console);
    level_row->addStretch(1);
    column->addLayout(level_row);

    ui.console_slot = new QVBoxLayout();
    ui.console_slot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(ui.console_slot, 1);
    return tab;
}

}  // namespace

QString hub_examples_text() {
    return QStringLiteral(
        "Examples: 127.0.0.1:5005  |  192.168.1.50:5005  |  0.tcp.ngrok.io:12345");
}

void paint_chip(QLabel* chip, bool on) {
    if (!chip) return;
    chip->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: white; padding: 4px 10px; }")
            .arg(QLatin1String(on ? CHIP_ON_COLOR : CHIP_OFF_COLOR)));
}

void apply_look(QWidget* window) {
    try {
        // Native Windows themes first, then the portable one; the default stays when none exists.
        const QStringList available = QStyleFactory::keys();
        for (const char* name : {"windowsvista", "windows", "fusion"}) {
            const QString wanted = QString::fromLatin1(name);
            if (available.contains(wanted, Qt::CaseInsensitive)) {
                QApplication::setStyle(QStyleFactory::create(wanted));
                break;
            }
        }
        QApplication::setFont(base_font());
        window->setFont(base_font());
        window->setStyleSheet(QStringLiteral("QPushButton { padding: 6px 10px; }"));
    } catch (...) {
        // The window is built with the default look.
    }
}

void build_main_window_ui(QWidget* window, MainWindowUi& ui) {
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    ui.tabs = new QTabWidget(window);
    ui.tabs->addTab(build_control_tab(ui.tabs, ui), QStringLiteral("Control"));
    ui.tabs->addTab(build_debug_tab(ui.tabs, ui), QStringLiteral("Debug"));
    outer->addWidget(ui.tabs);
}

}  // namespace copier::app
