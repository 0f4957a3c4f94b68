#pragma once

#include "app/alert.h"
#include "ui/sheet_panel.h"

#include <QPushButton>
#include <QScrollArea>

#include <vector>

namespace strido {

// One alert as a sheet on its window: the message in bold, the informative text below, the buttons at
// the bottom with the first one on the right as the default (Return). Escape presses "Cancel" where the
// alert has one. The handler gets 1000 for the first button, 1001 for the second; the sheet then goes.
class AlertSheet : public SheetPanel {
    Q_OBJECT
public:
    AlertSheet(QWidget* window, const Alert& alert, AlertHandler handler);

    const std::vector<QPushButton*>& buttons() const { return buttons_; }
    // Lays the sheet over the whole window and gives the default button the focus.
    void present();

signals:
    void ended();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void finish(int returnCode);

    AlertHandler handler_;
    std::vector<QPushButton*> buttons_;
    QWidget* box_ = nullptr;
    QScrollArea* textScroll_ = nullptr;
    bool finished_ = false;
};

}  // namespace strido
