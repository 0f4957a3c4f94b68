/*
 * Walks a window's accessibility tree depth first, starting from the window's own interface. Each
 * node that counts as a control is counted, and each control whose accessible name is blank is
 * recorded by its object name and numeric role. isControl decides by role, or for other roles by
 * whether the widget takes tab focus.
 */
#include "nameless_controls.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QWidget>

namespace strido {
namespace {

// Nodes with these roles count whatever their focus policy.
bool isControl(QAccessibleInterface& node) {
    switch (node.role()) {
    case QAccessible::PushButton:
    case QAccessible::Link:
    case QAccessible::EditableText:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
        return true;
    default:
        break;
    }
    // A link label is a label to Qt's accessibility, but it takes the focus and is used like a button.
    const auto* widget = qobject_cast<const QWidget*>(node.object());
    // Any other role counts only when its object is a QWidget whose focus policy has the TabFocus
    // bit, so StrongFocus widgets count too. Objects that are not widgets never count.
    return widget != nullptr && (widget->focusPolicy() & Qt::TabFocus) != 0;
}

void collect(QAccessibleInterface* node, ControlNames& names) {
    if (node == nullptr) return;
    if (isControl(*node)) {
        ++names.controls;
        // The name is trimmed, so a name made only of spaces is still nameless.
        if (node->text(QAccessible::Name).trimmed().isEmpty()) {
            names.nameless.push_back(node->object()->objectName().toStdString() + " (role " +
                                     std::to_string(node->role()) + ")");
        }
    }
    // The children of a control are visited as well, so a control nested inside another is counted
    // too.
    for (int i = 0; i < node->childCount(); ++i) collect(node->child(i), names);
}

}  // namespace

ControlNames controlNamesOf(QWidget& window) {
    ControlNames names;
    // A window with no accessible interface gives zero controls.
    collect(QAccessible::queryAccessibleInterface(&window), names);
    return names;
}

}  // namespace strido
