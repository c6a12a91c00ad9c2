#pragma once
// The Rules tab: edits rules.json with proper inputs (lists for the symbols and the map, spin
// boxes with their ranges for the numbers) and shows the engine's checks of the form as it is
// typed. The engine owns the file: Save hands it the form's rules, and it checks, writes and
// applies them; its answer (saved, or the problem) comes back in a batch. Its Preview asks the
// engine what an OPEN would become under the form's rules (local symbol, lot after multiplier and
// cap, the symbol's step/min/max, or the rule that would skip it); the answer comes back in a batch
// and nothing is sent.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

#include "engine/copy_engine.h"
#include "engine/copy_rules.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace copier::app {

class Dialogs;

class RulesTab : public QWidget {
  public:
    RulesTab(engine::CopyEngine& engine, std::shared_ptr<Dialogs> dialogs,
             QWidget* parent = nullptr);
    ~RulesTab() override;

    // From the window's batches.
    void show_state(const engine::EngineState& state);
    void show_previews(const std::vector<engine::PreviewAnswer>& answers);
    void show_rules_saves(const std::vector<engine::RulesSaveAnswer>& answers);

    // The form as rules, and back; what the engine finds wrong with them ("" when nothing).
    engine::CopyRules rules_from_form() const;
    void rules_to_form(const engine::CopyRules& rules);
    QString form_problem() const;

    // The inputs, for tests and screenshots.
    struct Inputs {
        QTableWidget* symbol_map = nullptr;
        QListWidget* allowed = nullptr;
        QListWidget* blocked = nullptr;
        QDoubleSpinBox* max_lot = nullptr;
        QSpinBox* max_open = nullptr;
        QSpinBox* max_open_symbol = nullptr;
        QCheckBox* require_sl = nullptr;
        QSpinBox* max_age = nullptr;
        QDoubleSpinBox* loss_amount = nullptr;
        QDoubleSpinBox* loss_percent = nullptr;
        QSpinBox* day_start_hour = nullptr;
        QComboBox* loss_action = nullptr;
        QLabel* problem = nullptr;      // the form's fault, as typed
        QLabel* file_status = nullptr;  // saved / refused by the engine
        QPushButton* save = nullptr;
        QLineEdit* preview_symbol = nullptr;
        QComboBox* preview_side = nullptr;
        QDoubleSpinBox* preview_lot = nullptr;
        QDoubleSpinBox* preview_sl = nullptr;
        QPushButton* preview = nullptr;
        QLabel* preview_answer = nullptr;
    };
    const Inputs& inputs() const { return in_; }

    // Hands the form to the engine to save (as the Save button does).
    void save();
    void ask_preview();

  private:
    void build();
    void check_form();

    engine::CopyEngine& engine_;
    std::shared_ptr<Dialogs> dialogs_;
    Inputs in_;
    std::uint64_t next_preview_ = 0;
    std::uint64_t awaited_preview_ = 0;
    std::uint64_t next_save_ = 0;
    std::uint64_t awaited_save_ = 0;
    QString engine_error_;
};

// The Preview's answer as the tab shows it.
QString preview_text(const engine::PreviewAnswer& answer);

}  // namespace copier::app
