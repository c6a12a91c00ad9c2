#pragma once
// What the copy rules add to the window, hooked in with a few calls: the Rules tab (after the
// Control tab), the guard's banner (above the tabs) and the count of skipped signals (beside the
// chips).

#include <memory>

#include "engine/copy_engine.h"

class QLabel;
class QWidget;

namespace copier::app {

class Dialogs;
class GuardBanner;
class RulesTab;
struct MainWindowUi;

struct RulesViews {
    RulesTab* tab = nullptr;
    GuardBanner* banner = nullptr;
    QLabel* skipped = nullptr;
};

// Builds them into the built window.
RulesViews attach_rules_views(QWidget* window, MainWindowUi& ui, engine::CopyEngine& engine,
                              std::shared_ptr<Dialogs> dialogs);

// Shows a batch's part of them.
void show_rules_batch(const RulesViews& views, const engine::ViewBatch& batch);

}  // namespace copier::app
