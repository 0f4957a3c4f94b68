/*
 * Builds the sync window's page from its generated form inside the shell, sends each button's
 * click to a controller action, and wraps the page in a view with focus, close handling and
 * translated close-button words.
 */
#include "ui/sync_window_view.h"

#include "app/strido_run_sync_window_controller.h"
#include "lang/tarnic_language.h"
#include "ui/custom_button.h"
#include "ui/qt_window_view.h"
#include "ui/shell_window.h"
#include "ui_StridoRunSyncWindowController.h"

namespace strido {

std::unique_ptr<WindowView> makeSyncWindowView(ShellWindow& shell, StridoRunSyncWindowController& controller) {
    // The page doubles as each connection's context, so clicks stop reaching the controller once
    // the page is deleted.
    auto* page = new QWidget(&shell);
    Ui::StridoRunSyncWindowController ui;
    ui.setupUi(page);
    auto* c = &controller;
    QObject::connect(ui.syncBtn, &QPushButton::clicked, page, [c] { c->syncWatchBtnFun(); });
    QObject::connect(ui.updateBtn, &QPushButton::clicked, page, [c] { c->prefrenceBtnFun(); });
    QObject::connect(ui.logoutBtn, &QPushButton::clicked, page, [c] { c->logoutBtnFun(); });
    QObject::connect(ui.deleteBtn, &QPushButton::clicked, page, [c] { c->deleteBtnFun(); });
    QObject::connect(ui.closeBtn, &QPushButton::clicked, page, [c] { c->closeBtnFun(); });

    auto view = std::make_unique<QtWindowView>(shell, page);
    // Closing the window by other means runs the same action as the close button.
    view->setCloseAction([c] { c->closeBtnFun(); });
    view->setInitialFocus(ui.syncBtn);
    view->setButtonImages("closeBtn", "close", "close-on");
    ui.closeBtn->setWords(QString::fromStdString(TarnicLanguage::get("Close")));
    return view;
}

}  // namespace strido
