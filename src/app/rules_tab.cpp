/*
 * Builds an editing form for copy rules, checks it as it changes and exchanges requests and
 * answers with the copy engine. Data goes round in a loop: rules_to_form() fills the widgets held
 * in in_, rules_from_form() reads them back, and check_form() passes that result to the engine's
 * checks to decide whether Save and Preview may be pressed. Saves and previews carry ids from
 * their own counters, and their answers come back through show_rules_saves() and show_previews(),
 * which drop any id but the last one awaited. build() must run before anything else, because the
 * other methods use the widgets it creates.
 */
#include "app/rules_tab.h"

#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/dialogs.h"
#include "app/safe_action.h"
#include "core/errors.h"
#include "core/utils.h"
#include "engine/text_values.h"

namespace copier::app {

namespace {

constexpr int kMargin = 10;
constexpr const char* ERROR_STYLE = "QLabel { color: #b00020; }";
constexpr const char* OK_STYLE = "QLabel { color: #0b5; }";

// Strings cross between the engine and Qt as UTF-8 in both directions, here and in symbol_text(),
// so a name with non-ASCII letters survives the round trip.
QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

// Ten significant digits hide binary rounding noise and the 'g' format drops trailing zeros: 0.1 +
// 0.2 shows as "0.3" rather than "0.30000000000000004".
QString lots(double value) {
    return QString::number(value, 'g', 10);
}

// The result is an owning string built while the temporary from toStdString() still exists, so it
// stays valid even if trim() hands back a view into that temporary.
std::string symbol_text(const QString& text) {
    return std::string(utils::trim(text.toStdString()));
}

// A list of symbol names: an entry with Add above it, Remove below.
QGroupBox* symbol_list_box(const QString& title, QListWidget*& list, QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    auto* column = new QVBoxLayout(box);
    auto* add_row = new QHBoxLayout();
    auto* entry = new QLineEdit(box);
    entry->setPlaceholderText(QCoreApplication::translate("RulesTab", "Master symbol"));
    entry->setAccessibleName(title);
    auto* add = new QPushButton(QCoreApplication::translate("RulesTab", "Add"), box);
    add_row->addWidget(entry, 1);
    add_row->addWidget(add);
    column->addLayout(add_row);
    // `list` is a reference to the caller's pointer, so this assignment is how the new widget
    // reaches in_.allowed or in_.blocked. It must happen before build() connects to the list's
    // signals.
    list = new QListWidget(box);
    list->setAccessibleName(title);
    list->setMinimumHeight(90);
    column->addWidget(list, 1);
    auto* remove = new QPushButton(QCoreApplication::translate("RulesTab", "Remove"), box);
    column->addWidget(remove, 0, Qt::AlignLeft);

    // The handlers outlive this call, so they capture a copy of the pointer instead of the
    // reference parameter.
    QListWidget* target = list;
    // Shared by the Add button and the Enter key. Blank input is ignored and leaves the entry as
    // it is; otherwise the entry is cleared after the trimmed name is added, ready for the next
    // one.
    auto add_entry = [entry, target] {
        const std::string name = symbol_text(entry->text());
        if (name.empty()) return;
        auto* item = new QListWidgetItem(qtext(name));
        // List items are not editable by default. Setting the flag before the item joins the list
        // also keeps it from raising itemChanged, so adding a name causes just the rowsInserted
        // check.
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        target->addItem(item);
        entry->clear();
    };
    QObject::connect(add, &QPushButton::clicked, box, add_entry);
    QObject::connect(entry, &QLineEdit::returnPressed, box, add_entry);
    // Deleting an item also takes it out of its list widget. selectedItems() returns a separate
    // list of pointers, so the loop is not disturbed as the selection shrinks.
    QObject::connect(remove, &QPushButton::clicked, box, [target] {
        for (QListWidgetItem* item : target->selectedItems()) delete item;
    });
    return box;
}

// Reads names in display order and keeps repeats. Items can be edited in place, so each is trimmed
// again here, and one edited down to blanks stays visible but does not enter the rules: "EURUSD",
// "  ", " GBPUSD" gives EURUSD and GBPUSD.
std::vector<std::string> list_symbols(const QListWidget* list) {
    std::vector<std::string> names;
    for (int i = 0; i < list->count(); ++i) {
        const std::string name = symbol_text(list->item(i)->text());
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

// Replaces the whole content. Items get the same editable flag as those added by hand, so loaded
// names can be corrected in place too.
void fill_list(QListWidget* list, const std::vector<std::string>& names) {
    list->clear();
    for (const std::string& name : names) {
        auto* item = new QListWidgetItem(qtext(name));
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        list->addItem(item);
    }
}

// A table cell has no item until one is set or the user types into it, so a freshly inserted row
// returns null here and counts as empty text.
QString cell_text(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text().trimmed() : QString();
}

// Zero is the minimum, and Qt shows the special text in place of the number, prefix and suffix at
// the minimum. A percent box at 0 therefore reads "No limit" and not "0.00 %", while value() still
// returns 0 for the rules.
QDoubleSpinBox* money_box(double max, int decimals, const QString& suffix, QWidget* parent) {
    auto* box = new QDoubleSpinBox(parent);
    box->setRange(0.0, max);
    box->setDecimals(decimals);
    box->setSuffix(suffix);
    box->setSpecialValueText(QCoreApplication::translate("RulesTab", "No limit"));
    box->setAccelerated(true);
    return box;
}

// The whole-number counterpart of money_box(), with the same convention: 0 reads "No limit". With
// max 86400 and suffix " s", the signal age can be set up to 24 × 60 × 60 seconds, one day.
QSpinBox* count_box(int max, const QString& suffix, QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setRange(0, max);
    box->setSuffix(suffix);
    box->setSpecialValueText(QCoreApplication::translate("RulesTab", "No limit"));
    box->setAccelerated(true);
    return box;
}

// A captioned row: the caption labels the field and names it for assistive technology.
void add_row(QFormLayout* form, const QString& caption, QWidget* field) {
    field->setAccessibleName(caption);
    form->addRow(caption, field);
}

}  // namespace

// The order matters: build() creates the widgets, then the engine's initial rules fill them, then
// the engine's current state sets the file message. The engine is held by reference and must
// outlive the tab.
RulesTab::RulesTab(engine::CopyEngine& engine, std::shared_ptr<Dialogs> dialogs, QWidget* parent)
    : QWidget(parent), engine_(engine), dialogs_(std::move(dialogs)) {
    build();
    const engine::RulesRead& initial = engine_.initial_rules();
    rules_to_form(initial.rules);
    if (initial.error) engine_error_ = qtext(initial.error->text());
    show_state(engine_.view().state());
    check_form();
}

RulesTab::~RulesTab() = default;

void RulesTab::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content widget follow the scroll area's width and height; scroll bars appear when
    // the content's minimum size no longer fits.
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    page->setSpacing(kMargin);

    auto* columns = new QHBoxLayout();
    columns->setSpacing(kMargin);
    page->addLayout(columns, 1);

    // Left: the symbols.
    auto* symbols = new QGroupBox(QCoreApplication::translate("RulesTab", "Symbols"), content);
    auto* symbols_box = new QVBoxLayout(symbols);
    auto* map_caption = new QLabel(
        QCoreApplication::translate(
            "RulesTab", "Symbol map (master → local, used as it is: no prefix or suffix added)"),
        symbols);
    map_caption->setWordWrap(true);
    symbols_box->addWidget(map_caption);
    in_.symbol_map = new QTableWidget(0, 2, symbols);
    in_.symbol_map->setHorizontalHeaderLabels(
        {QCoreApplication::translate("RulesTab", "Master symbol"),
         QCoreApplication::translate("RulesTab", "Local symbol")});
    in_.symbol_map->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    in_.symbol_map->verticalHeader()->setVisible(false);
    in_.symbol_map->setAccessibleName(QCoreApplication::translate("RulesTab", "Symbol map"));
    in_.symbol_map->setMinimumHeight(110);
    symbols_box->addWidget(in_.symbol_map, 1);
    auto* map_buttons = new QHBoxLayout();
    auto* add_pair = new QPushButton(QCoreApplication::translate("RulesTab", "Add pair"), symbols);
    auto* remove_pair = new QPushButton(QCoreApplication::translate("RulesTab", "Remove"), symbols);
    map_buttons->addWidget(add_pair);
    map_buttons->addWidget(remove_pair);
    map_buttons->addStretch(1);
    symbols_box->addLayout(map_buttons);
    auto* lists = new QHBoxLayout();
    // Both lists come from the same helper, which writes the created widget into the in_ member
    // passed as its second argument.
    lists->addWidget(symbol_list_box(
        QCoreApplication::translate("RulesTab", "Allowed (empty: all)"), in_.allowed, symbols));
    lists->addWidget(
        symbol_list_box(QCoreApplication::translate("RulesTab", "Blocked"), in_.blocked, symbols));
    symbols_box->addLayout(lists, 1);
    columns->addWidget(symbols, 1);

    // Right: the limits, the loss guard and the preview.
    auto* right = new QVBoxLayout();
    right->setSpacing(kMargin);
    auto* limits = new QGroupBox(QCoreApplication::translate("RulesTab", "Limits"), content);
    auto* limits_form = new QFormLayout(limits);
    in_.max_lot = money_box(1000.0, 2, QString(), limits);
    in_.max_lot->setSingleStep(0.01);
    add_row(limits_form, QCoreApplication::translate("RulesTab", "Max lot per order"), in_.max_lot);
    in_.max_open = count_box(1000, QString(), limits);
    add_row(limits_form, QCoreApplication::translate("RulesTab", "Max open copies"), in_.max_open);
    in_.max_open_symbol = count_box(1000, QString(), limits);
    add_row(limits_form, QCoreApplication::translate("RulesTab", "Max open copies per symbol"),
            in_.max_open_symbol);
    in_.max_age = count_box(86400, QCoreApplication::translate("RulesTab", " s"), limits);
    add_row(limits_form, QCoreApplication::translate("RulesTab", "Max signal age"), in_.max_age);
    in_.require_sl =
        new QCheckBox(QCoreApplication::translate("RulesTab", "Require a stop-loss"), limits);
    limits_form->addRow(in_.require_sl);
    right->addWidget(limits);

    auto* loss =
        new QGroupBox(QCoreApplication::translate("RulesTab", "Daily loss limit"), content);
    auto* loss_form = new QFormLayout(loss);
    in_.loss_amount = money_box(1e9, 2, QString(), loss);
    add_row(loss_form, QCoreApplication::translate("RulesTab", "Amount"), in_.loss_amount);
    in_.loss_percent = money_box(100.0, 2, QCoreApplication::translate("RulesTab", " %"), loss);
    add_row(loss_form,
            QCoreApplication::translate("RulesTab", "Percent of the day's start balance"),
            in_.loss_percent);
    in_.day_start_hour = new QSpinBox(loss);
    in_.day_start_hour->setRange(0, 23);
    in_.day_start_hour->setSuffix(QCoreApplication::translate("RulesTab", ":00 UTC"));
    add_row(loss_form, QCoreApplication::translate("RulesTab", "Day starts at"),
            in_.day_start_hour);
    // Each entry carries an untranslated key as its data, and rules_from_form() reads that key, so
    // the captions can be translated freely. rules_to_form() selects by index instead, so
    // "close_all" has to stay the second entry, index 1.
    in_.loss_action = new QComboBox(loss);
    in_.loss_action->addItem(QCoreApplication::translate("RulesTab", "Stop new trades"),
                             QStringLiteral("close_only"));
    in_.loss_action->addItem(
        QCoreApplication::translate("RulesTab", "Stop new trades and close all copies"),
        QStringLiteral("close_all"));
    add_row(loss_form, QCoreApplication::translate("RulesTab", "When reached"), in_.loss_action);
    right->addWidget(loss);

    auto* preview = new QGroupBox(QCoreApplication::translate("RulesTab", "Preview"), content);
    auto* preview_box = new QVBoxLayout(preview);
    auto* preview_row = new QHBoxLayout();
    in_.preview_symbol = new QLineEdit(preview);
    in_.preview_symbol->setPlaceholderText(
        QCoreApplication::translate("RulesTab", "Master symbol"));
    in_.preview_symbol->setAccessibleName(
        QCoreApplication::translate("RulesTab", "Preview master symbol"));
    in_.preview_side = new QComboBox(preview);
    // These two words are not translated because ask_preview() sends the selected text itself as
    // the request's side.
    in_.preview_side->addItems({QStringLiteral("BUY"), QStringLiteral("SELL")});
    in_.preview_lot = new QDoubleSpinBox(preview);
    // The range starts at 0.01, so a preview never asks about a zero lot. The stop-loss box below
    // does allow 0, which it shows as "no SL".
    in_.preview_lot->setRange(0.01, 1000.0);
    in_.preview_lot->setDecimals(2);
    in_.preview_lot->setSingleStep(0.01);
    in_.preview_lot->setValue(0.1);
    in_.preview_lot->setPrefix(QCoreApplication::translate("RulesTab", "lot "));
    in_.preview_sl = new QDoubleSpinBox(preview);
    in_.preview_sl->setRange(0.0, 1e7);
    in_.preview_sl->setDecimals(5);
    in_.preview_sl->setSpecialValueText(QCoreApplication::translate("RulesTab", "no SL"));
    in_.preview_sl->setPrefix(QCoreApplication::translate("RulesTab", "SL "));
    in_.preview = new QPushButton(QCoreApplication::translate("RulesTab", "Preview"), preview);
    preview_row->addWidget(in_.preview_symbol, 1);
    preview_row->addWidget(in_.preview_side);
    preview_row->addWidget(in_.preview_lot);
    preview_row->addWidget(in_.preview_sl);
    preview_row->addWidget(in_.preview);
    preview_box->addLayout(preview_row);
    in_.preview_answer = new QLabel(preview);
    in_.preview_answer->setWordWrap(true);
    in_.preview_answer->setTextInteractionFlags(Qt::TextSelectableByMouse);
    in_.preview_answer->setText(QCoreApplication::translate(
        "RulesTab", "Nothing is sent: the preview uses the form's rules and MT5's symbol data."));
    preview_box->addWidget(in_.preview_answer);
    right->addWidget(preview);
    right->addStretch(1);
    columns->addLayout(right, 1);

    // Bottom: what is wrong, what the engine says, Save.
    auto* bottom = new QHBoxLayout();
    auto* messages = new QVBoxLayout();
    // Two labels keep two sources of messages apart: `problem` holds what is wrong with the form
    // as typed and is hidden when there is nothing to say, while `file_status` holds what the
    // engine reports about the rules file.
    in_.problem = new QLabel(content);
    in_.problem->setStyleSheet(QLatin1String(ERROR_STYLE));
    in_.problem->setWordWrap(true);
    in_.file_status = new QLabel(content);
    in_.file_status->setWordWrap(true);
    messages->addWidget(in_.problem);
    messages->addWidget(in_.file_status);
    bottom->addLayout(messages, 1);
    in_.save = new QPushButton(QCoreApplication::translate("RulesTab", "Save and apply"), content);
    bottom->addWidget(in_.save, 0, Qt::AlignTop);
    page->addLayout(bottom);

    // Checks as typed; the actions behind the safe wrapper.
    connect(in_.symbol_map, &QTableWidget::itemChanged, this, [this] { check_form(); });
    // check_form() reads the whole form, so these connections are made after all the fields exist.
    // A list needs three signals: rows added, rows removed, and an item's text edited in place.
    for (QListWidget* list : {in_.allowed, in_.blocked}) {
        connect(list->model(), &QAbstractItemModel::rowsInserted, this, [this] { check_form(); });
        connect(list->model(), &QAbstractItemModel::rowsRemoved, this, [this] { check_form(); });
        connect(list, &QListWidget::itemChanged, this, [this] { check_form(); });
    }
    connect(in_.loss_percent, &QDoubleSpinBox::valueChanged, this, [this] { check_form(); });
    connect(in_.loss_amount, &QDoubleSpinBox::valueChanged, this, [this] { check_form(); });
    const logging::LoggerPtr log = engine_.logger();
    // Wraps an action with the logger and dialogs before connecting it. The inner lambda keeps its
    // own copy of the wrapper for as long as the connection lives, and it takes no argument, so
    // the checked flag that clicked() carries is dropped.
    auto bind = [this, log](QPushButton* button, std::function<void()> action) {
        auto wrapped = safe(std::move(action), log, dialogs_);
        connect(button, &QPushButton::clicked, this, [wrapped] { wrapped(); });
    };
    bind(add_pair, [this] {
        const int row = in_.symbol_map->rowCount();
        in_.symbol_map->insertRow(row);
        in_.symbol_map->setCurrentCell(row, 0);
        in_.symbol_map->editItem(in_.symbol_map->item(row, 0));
        check_form();
    });
    // currentRow() is -1 when no cell is current, and then no row is removed. The explicit
    // check_form() is needed because removing a row does not raise itemChanged, so a problem that
    // sat in that row would otherwise stay on display.
    bind(remove_pair, [this] {
        const int row = in_.symbol_map->currentRow();
        if (row >= 0) in_.symbol_map->removeRow(row);
        check_form();
    });
    bind(in_.save, [this] { save(); });
    bind(in_.preview, [this] { ask_preview(); });
}

// Takes a snapshot of the form without judging it; form_problem(), save() and ask_preview() all
// use it, so what is checked, saved and previewed is read the same way. Rows keep their table
// order. Limits shown as "No limit" are passed on as 0.
engine::CopyRules RulesTab::rules_from_form() const {
    engine::CopyRules rules;
    for (int row = 0; row < in_.symbol_map->rowCount(); ++row) {
        const std::string from = symbol_text(cell_text(in_.symbol_map, row, 0));
        const std::string to = symbol_text(cell_text(in_.symbol_map, row, 1));
        // A row being added is left out; a row with one name is the engine's to refuse.
        if (!from.empty() || !to.empty()) rules.symbol_map.emplace_back(from, to);
    }
    rules.symbols_allowed = list_symbols(in_.allowed);
    rules.symbols_blocked = list_symbols(in_.blocked);
    rules.max_lot_per_order = in_.max_lot->value();
    rules.max_open_copies = static_cast<std::size_t>(in_.max_open->value());
    rules.max_open_copies_per_symbol = static_cast<std::size_t>(in_.max_open_symbol->value());
    rules.require_sl = in_.require_sl->isChecked();
    rules.max_signal_age_s = in_.max_age->value();
    rules.daily_loss_limit.amount = in_.loss_amount->value();
    rules.daily_loss_limit.percent = in_.loss_percent->value();
    rules.daily_loss_limit.day_start_utc_hour = in_.day_start_hour->value();
    // Any key other than "close_all", including none at all, reads as CloseOnly.
    rules.daily_loss_limit.action =
        in_.loss_action->currentData().toString() == QLatin1String("close_all")
            ? engine::GuardAction::CloseAll
            : engine::GuardAction::CloseOnly;
    return rules;
}

// Filling the widgets raises the signals connected in build(), so check_form() already runs on
// half-filled states: a map row, for instance, is checked once with its master name alone, before
// its local name is set. Those results are temporary.
void RulesTab::rules_to_form(const engine::CopyRules& rules) {
    in_.symbol_map->setRowCount(0);
    for (const auto& [from, to] : rules.symbol_map) {
        const int row = in_.symbol_map->rowCount();
        in_.symbol_map->insertRow(row);
        in_.symbol_map->setItem(row, 0, new QTableWidgetItem(qtext(from)));
        in_.symbol_map->setItem(row, 1, new QTableWidgetItem(qtext(to)));
    }
    fill_list(in_.allowed, rules.symbols_allowed);
    fill_list(in_.blocked, rules.symbols_blocked);
    in_.max_lot->setValue(rules.max_lot_per_order);
    in_.max_open->setValue(static_cast<int>(rules.max_open_copies));
    in_.max_open_symbol->setValue(static_cast<int>(rules.max_open_copies_per_symbol));
    in_.require_sl->setChecked(rules.require_sl);
    in_.max_age->setValue(static_cast<int>(rules.max_signal_age_s));
    in_.loss_amount->setValue(rules.daily_loss_limit.amount);
    in_.loss_percent->setValue(rules.daily_loss_limit.percent);
    in_.day_start_hour->setValue(rules.daily_loss_limit.day_start_utc_hour);
    in_.loss_action->setCurrentIndex(
        rules.daily_loss_limit.action == engine::GuardAction::CloseAll ? 1 : 0);
    // Judges the finished form. It cannot be left to the signals, because several fields, such as
    // the lot cap and the stop-loss box, are not connected, and the last signal may have come
    // before the form was complete.
    check_form();
}

// An empty string means that the rules are acceptable; check_form() and save() both rely on that.
QString RulesTab::form_problem() const {
    // The engine's checks, the same its Save and the file's loader make.
    if (const std::optional<engine::RulesError> problem = engine::rules_problem(rules_from_form()))
        return qtext(problem->text());
    return {};
}

// Safe to call from any field's change signal: it changes the message label and the two buttons
// but no input field, so it cannot trigger itself. Preview is held to the same condition as Save
// because it sends the form's rules as well.
void RulesTab::check_form() {
    const QString problem = form_problem();
    in_.problem->setText(problem);
    in_.problem->setVisible(!problem.isEmpty());
    in_.save->setEnabled(problem.isEmpty());
    in_.preview->setEnabled(problem.isEmpty());
}

// Shows or withdraws the engine's refusal of the rules file. The engine's error text replaces the
// remembered one on each call, empty or not.
void RulesTab::show_state(const engine::EngineState& state) {
    engine_error_ = qtext(state.rules_error);
    if (engine_error_.isEmpty()) {
        // The label is shared with save messages, and its style tells which kind is showing. Red
        // text is cleared once the engine reports no error, while a green "Saved to" message is
        // left in place.
        if (in_.file_status->styleSheet() == QLatin1String(ERROR_STYLE)) in_.file_status->clear();
        return;
    }
    in_.file_status->setStyleSheet(QLatin1String(ERROR_STYLE));
    in_.file_status->setText(
        QCoreApplication::translate(
            "RulesTab", "rules.json was refused: %1. No new trade is copied until it is fixed.")
            .arg(engine_error_));
}

// Checks the form again before sending, so rules with a known problem never reach the engine from
// here. The new id is stored before the request goes out, so its answer can be recognised however
// soon it comes. With saves 4 and 5 both sent, 5 is awaited and the answer to 4 is passed over.
void RulesTab::save() {
    if (!form_problem().isEmpty()) return;
    awaited_save_ = ++next_save_;
    in_.save->setEnabled(false);
    engine_.save_rules(awaited_save_, rules_from_form());
}

void RulesTab::show_rules_saves(const std::vector<engine::RulesSaveAnswer>& answers) {
    for (const engine::RulesSaveAnswer& answer : answers) {
        if (answer.id != awaited_save_) continue;
        // Save was disabled when the request went out. Running the check, rather than simply
        // enabling the button, respects edits made since then: if the form now has a problem, Save
        // stays off.
        check_form();
        if (answer.error) {
            in_.file_status->setStyleSheet(QLatin1String(ERROR_STYLE));
            in_.file_status->setText(
                QCoreApplication::translate("RulesTab", "rules.json was not saved: %1")
                    .arg(qtext(answer.error->text())));
            continue;
        }
        // The style is set along with the text each time, because the label may still be red from
        // an earlier failure and show_state() goes by the style.
        in_.file_status->setStyleSheet(QLatin1String(OK_STYLE));
        in_.file_status->setText(QCoreApplication::translate("RulesTab", "Saved to %1 and applied.")
                                     .arg(QString::fromStdString(engine_.rules_path().string())));
    }
}

// Previews the rules as they stand in the form, saved or not. Without a symbol nothing is sent and
// the user is asked for one.
void RulesTab::ask_preview() {
    engine::PreviewRequest request;
    request.id = ++next_preview_;
    request.symbol = symbol_text(in_.preview_symbol->text());
    request.side = in_.preview_side->currentText().toStdString();
    request.lot = in_.preview_lot->value();
    request.sl = in_.preview_sl->value();
    request.rules = rules_from_form();
    if (request.symbol.empty()) {
        in_.preview_answer->setText(
            QCoreApplication::translate("RulesTab", "Enter the master's symbol."));
        return;
    }
    // The id is stored and the waiting text shown before the request is moved into the engine:
    // `request` is not to be read after the move, and the answer has to be able to replace the
    // waiting text.
    awaited_preview_ = request.id;
    in_.preview_answer->setText(QCoreApplication::translate("RulesTab", "Asking MT5…"));
    engine_.preview_open(std::move(request));
}

// Only the answer to the latest request sent is shown, so a slow reply about one symbol cannot
// overwrite the result for the next.
void RulesTab::show_previews(const std::vector<engine::PreviewAnswer>& answers) {
    for (const engine::PreviewAnswer& answer : answers) {
        if (answer.id == awaited_preview_) in_.preview_answer->setText(preview_text(answer));
    }
}

// Builds one line for each known fact, in the order the lot is worked out. For EURUSD with scaled
// volume 0.5, cap result 0.2, volumes 0.01/0.01/100 and sent volume 0.2, the lines are the symbol,
// "0.5", "0.2", "min 0.01, step 0.01, max 100" and "Would send: EURUSD 0.2 lots". A skip puts its
// reason first and drops the last line, but the steps in between are still shown.
QString preview_text(const engine::PreviewAnswer& a) {
    QStringList lines;
    if (a.skip) {
        lines << QCoreApplication::translate("RulesTab", "Would be skipped: %1")
                     .arg(qtext(a.skip->reason()));
    }
    if (!a.local_symbol.empty())
        lines << QCoreApplication::translate("RulesTab", "Local symbol: %1")
                     .arg(qtext(a.local_symbol));
    lines << QCoreApplication::translate("RulesTab", "Lot after multiplier: %1")
                 .arg(lots(a.scaled_volume));
    if (a.capped_volume)
        lines << QCoreApplication::translate("RulesTab", "Lot after the cap: %1")
                     .arg(lots(*a.capped_volume));
    // Three cases: known volumes are listed, a disconnected terminal gets a hint to connect, and a
    // connected terminal without volumes adds no line here. In that last case a.error, if set,
    // still gets its own line at the end.
    if (a.volumes) {
        // Passing the three values in a single arg() call replaces all the markers in one pass, so
        // no inserted text is itself searched for markers.
        lines << QCoreApplication::translate("RulesTab", "Symbol volumes: min %1, step %2, max %3")
                     .arg(lots(a.volumes->min), lots(a.volumes->step), lots(a.volumes->max));
    } else if (!a.terminal_connected) {
        lines << QCoreApplication::translate("RulesTab",
                                             "Symbol volumes: unknown (connect MT5 to see them)");
    }
    if (a.sent_volume && !a.skip)
        lines << QCoreApplication::translate("RulesTab", "Would send: %1 %2 lots")
                     .arg(qtext(a.local_symbol), lots(*a.sent_volume));
    if (a.error)
        lines << QCoreApplication::translate("RulesTab", "Not known: %1").arg(qtext(*a.error));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace copier::app
