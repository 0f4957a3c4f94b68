#pragma once

#include <QIcon>
#include <QPushButton>

namespace strido {

// A picture button that shows its highlight picture while the pointer is inside it and is faded while it
// takes no clicks. The picture is the whole button: no frame, no text drawn over it; the words stay its
// accessible name and tooltip.
class CustomButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr qreal kDisabledOpacity = 0.4;

    explicit CustomButton(QWidget* parent = nullptr);

    void setNormalImage(const QIcon& image);
    void setHighlightImage(const QIcon& image);
    const QIcon& normalImage() const { return normalImage_; }
    const QIcon& highlightImage() const { return highlightImage_; }
    // The words on the pictures, for screen readers and as the tooltip; none leaves the name as it is.
    void setWords(const QString& words);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon normalImage_;
    QIcon highlightImage_;
};

}  // namespace strido
