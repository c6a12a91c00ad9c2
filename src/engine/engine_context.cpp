/*
 * Cuts a stopped connection's items out of the run being handled, and posts notices to the view.
 * The run is edited in place, so the item being handled must keep its position while later ones
 * move up. Each notice is built whole and then moved to the outbox; a settings refusal also logs a
 * line for each faulty field.
 */
#include "engine/engine_context.h"

#include <algorithm>
#include <utility>

namespace copier::engine {

std::size_t InboxRun::drop_after_current(std::uint64_t connection,
                                         std::vector<InboxItem>* dropped) {
    if (items == nullptr || connection == 0) return 0;
    // Only what follows the item being handled; the vector keeps that item where it is.
    const auto rest = items->begin() + static_cast<std::ptrdiff_t>(at + 1);
    // Stable, so the items that stay keep their arrival order. With items A B C D, B the current
    // one and C the only frame of this connection, D moves up behind B and the answer is 1.
    const auto gone = std::stable_partition(rest, items->end(), [&](const InboxItem& i) {
        return !((i.kind == InboxItem::Kind::Frame || i.kind == InboxItem::Kind::Status) &&
                 i.connection == connection);
    });
    const auto frames = std::count_if(
        gone, items->end(), [](const InboxItem& i) { return i.kind == InboxItem::Kind::Frame; });
    if (dropped) {
        for (auto it = gone; it != items->end(); ++it) {
            if (it->kind == InboxItem::Kind::Frame) dropped->push_back(std::move(*it));
        }
    }
    items->erase(gone, items->end());
    return static_cast<std::size_t>(frames);
}

void EngineContext::notice(Notice::Kind kind, std::string title, std::string text) {
    Notice n;
    n.kind = kind;
    n.title = std::move(title);
    n.text = std::move(text);
    view.add_notice(std::move(n));
}

void EngineContext::notice(Notice::Kind kind, std::string title, const UserText& text) {
    Notice n;
    n.kind = kind;
    n.title = std::move(title);
    n.text = text.text();
    n.source = text.source;
    n.args = text.args;
    view.add_notice(std::move(n));
}

bool EngineContext::refused_by_settings(SettingsUse use) {
    std::vector<SettingProblem> problems = values.problems_for(use);
    if (problems.empty()) return false;
    const bool mt5 = use == SettingsUse::ConnectMt5;
    const std::string prefix = mt5 ? "mt5_connect_refused: " : "hub_connect_refused: ";
    Notice n;
    n.kind = Notice::Kind::Error;
    n.title = mt5 ? "MT5" : QT_TRANSLATE_NOOP("Notice", "Check the settings");
    n.source =
        mt5 ? QT_TRANSLATE_NOOP("Notice",
                                "MT5 cannot be connected while these fields are not valid:")
            : QT_TRANSLATE_NOOP("Notice", "Copying cannot start while these fields are not valid:");
    n.text = n.source;
    // The problems are read here for the log and the text, so they move into the notice only
    // afterwards. The source keeps the bare template, without these lines.
    for (const SettingProblem& p : problems) {
        log->error(prefix + p.line());
        n.text += "\n• " + p.line();
    }
    n.problems = std::move(problems);
    view.add_notice(std::move(n));
    return true;
}

}  // namespace copier::engine
