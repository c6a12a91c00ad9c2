/*
 * Builds the copy rules' views into an already built window and feeds them from the engine's
 * batches. attach_rules_views returns pointers to the three views, and show_rules_batch takes
 * those pointers with a batch and updates each view that exists.
 */
#include "app/rules_views.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QLabel>
#include <QTabWidget>

#include "app/guard_banner.h"
#include "app/main_window_ui.h"
#include "app/rules_tab.h"
#include "app/safe_action.h"

namespace copier::app {

RulesViews attach_rules_views(QWidget* window, MainWindowUi& ui, engine::CopyEngine& engine,
                              std::shared_ptr<Dialogs> dialogs) {
    RulesViews views;
    views.tab = new RulesTab(engine, dialogs, ui.tabs);
    ui.tabs->insertTab(1, views.tab, QCoreApplication::translate("RulesTab", "Rules"));

    // The resume action holds the engine by reference, so the engine must exist for as long as
    // that action can run.
    views.banner = new GuardBanner(
        safe([&engine] { engine.resume_copying(); }, engine.logger(), dialogs), window);
    if (auto* outer = qobject_cast<QBoxLayout*>(window->layout()))
        outer->insertWidget(0, views.banner);

    views.skipped = new QLabel(skipped_count_text(0));
    views.skipped->setStyleSheet(QStringLiteral("QLabel { padding: 4px 10px; }"));
    QWidget* chip_bar = ui.chip_exec ? ui.chip_exec->parentWidget() : nullptr;
    auto* chips = chip_bar ? qobject_cast<QBoxLayout*>(chip_bar->layout()) : nullptr;
    if (chips) {
        // indexOf plus 1 puts the count right behind the execution chip; were that chip not an
        // item of this layout, indexOf would give -1 and the count would go first.
        chips->insertWidget(chips->indexOf(ui.chip_exec) + 1, views.skipped);
    } else {
        views.skipped->setParent(views.tab);  // still reachable, never lost
    }
    return views;
}

void show_rules_batch(const RulesViews& views, const engine::ViewBatch& batch) {
    if (views.banner) views.banner->show_state(batch.state);
    if (views.skipped) {
        // Comparing texts spares the label an update when the count has not changed.
        const QString text = skipped_count_text(batch.state.signals_skipped);
        if (views.skipped->text() != text) {
            views.skipped->setText(text);
            views.skipped->setAccessibleName(text);
        }
    }
    if (views.tab) {
        views.tab->show_state(batch.state);
        if (!batch.previews.empty()) views.tab->show_previews(batch.previews);
        if (!batch.rules_saves.empty()) views.tab->show_rules_saves(batch.rules_saves);
    }
}

}  // namespace copier::app
