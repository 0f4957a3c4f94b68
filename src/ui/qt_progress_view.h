#pragma once

#include "app/progress_view.h"
#include "ui/qt_window.h"
#include "ui_StridoRunUploadWindowController.h"

namespace strido {

class StridoRunUploadWindowController;

// The progress window from its description, its controls wired to the controller's actions.
class QtProgressView : public QtWindow<ProgressView, Ui::StridoRunUploadWindowController> {
public:
    QtProgressView(ShellWindow& shell, StridoRunUploadWindowController& controller);

    void setBackButtonImages(const ButtonImages& images) override;
    void setMessage(const std::string& text) override;
    void setMessageHidden(bool hidden) override;
    void setBackHidden(bool hidden) override;
    void setBarHidden(bool hidden) override;
    void setProgress(double maxValue, double value) override;
};

}  // namespace strido
