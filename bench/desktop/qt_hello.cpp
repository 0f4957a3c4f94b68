// bench_qt_hello: the smallest Qt widgets program with a window, built with the same flags as stridorun,
// so bench_desktop can set stridorun's start-up beside what Qt itself costs. Says when it is on screen.
#include <QApplication>
#include <QLabel>

#include <cstdio>

namespace {

class HelloLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override {
        QLabel::paintEvent(event);
        if (announced_) return;
        announced_ = true;
        std::fprintf(stderr, "Window on screen: hello\n");
    }

private:
    bool announced_ = false;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    HelloLabel label("Hello, runner");
    label.resize(380, 500);
    label.show();
    return QApplication::exec();
}
