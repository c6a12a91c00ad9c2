// headless_app HOST PORT ACCOUNT_KEY [--show]: the application as a child process for tests that
// signal it. It runs headless on the simulated terminal, attaches to it, connects to the hub given
// on the command line and prints "attached" once Connect HUB was pressed. With --show the window
// is shown as well (the Windows check takes its screenshots so). The simulator takes
// MT5_SIM_CONFIG and MT5_SIM_STATE like the application's. Dialogs are printed to
// standard output instead of shown.

#include <cstdio>
#include <memory>
#include <string>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "app/app_application.h"
#include "app/crash_handlers.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "engine/app_paths.h"
#include "mt5/sim_terminal.h"
#include "mt5/terminal_backend.h"

namespace {

class PrintedDialogs final : public copier::app::Dialogs {
  public:
    void error(const std::string& title, const std::string& text) override { print(title, text); }
    void warning(const std::string& title, const std::string& text) override { print(title, text); }
    void info(const std::string& title, const std::string& text) override { print(title, text); }
    bool yes_no(const std::string& title, const std::string& text) override {
        print(title, text);
        return false;
    }

  private:
    static void print(const std::string& title, const std::string& text) {
        std::printf("dialog %s: %s\n", title.c_str(), text.c_str());
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace copier;
    const bool show = argc == 5 && std::string(argv[4]) == "--show";
    if (argc != 4 && !show) {
        std::fprintf(stderr, "usage: headless_app HOST PORT ACCOUNT_KEY [--show]\n");
        return 2;
    }
    const QString host = QString::fromLocal8Bit(argv[1]);
    const QString port = QString::fromLocal8Bit(argv[2]);
    const QString key = QString::fromLocal8Bit(argv[3]);
    return app::run_main_guarded([&] {
        const engine::AppPaths paths = engine::resolve_app_paths();
        app::AppApplication application(argc, argv);
        mt5::set_terminal_library(mt5::sim_from_environment());
        app::MainWindowOptions options;
        options.dialogs = std::make_shared<PrintedDialogs>();
        options.check_updates = false;
        QPointer<app::MainWindow> window = new app::MainWindow(paths, options);
        if (show) window->show();
        window->ui().connect_mt5->click();
        // Trade frames need an attached terminal: connect to the hub once it is.
        auto* wait_attached = new QTimer(window);
        QObject::connect(wait_attached, &QTimer::timeout, window, [=] {
            if (!window->connected_mt5()) return;
            wait_attached->stop();
            window->ui().hub_host->setText(host);
            window->ui().hub_port->setText(port);
            window->ui().hub_account_key->setText(key);
            window->ui().connect_hub->click();
            std::printf("attached\n");
            std::fflush(stdout);
        });
        wait_attached->start(10);
        const int code = application.exec();
        delete window.data();
        return code;
    });
}
