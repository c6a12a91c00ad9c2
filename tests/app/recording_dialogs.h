#pragma once
// Dialogs for tests: every dialog shown is recorded, and yes/no questions take the answers a
// test queued (no answer queued: "no").

#include <deque>
#include <string>
#include <vector>

#include "app/dialogs.h"

namespace copier::testutil {

class RecordingDialogs final : public app::Dialogs {
  public:
    struct Shown {
        std::string kind;  // "error", "warning", "info" or "yes_no"
        std::string title;
        std::string text;
    };

    void error(const std::string& title, const std::string& text) override {
        shown.push_back({"error", title, text});
    }
    void warning(const std::string& title, const std::string& text) override {
        shown.push_back({"warning", title, text});
    }
    void info(const std::string& title, const std::string& text) override {
        shown.push_back({"info", title, text});
    }
    bool yes_no(const std::string& title, const std::string& text) override {
        shown.push_back({"yes_no", title, text});
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }

    void set_next_answer(bool yes) { answers.push_back(yes); }

    std::vector<Shown> shown;
    std::deque<bool> answers;
};

}  // namespace copier::testutil
