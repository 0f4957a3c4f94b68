#pragma once

#include "app/hyperlink_text.h"

#include <QLabel>

namespace strido {

// A label that shows the pointing hand and, once given a link, draws it as one and opens its address in
// the default browser when clicked or activated from the keyboard. Faded while it takes no clicks, as
// the picture buttons are: the link's own colour would otherwise hide that it is switched off.
class CustomTextfield : public QLabel {
    Q_OBJECT
public:
    explicit CustomTextfield(QWidget* parent = nullptr);

    void setHyperlink(const HyperlinkText& link);
    const QString& url() const { return url_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void openLink(const QString& url);
    void updateFade();

    QString url_;
};

}  // namespace strido
