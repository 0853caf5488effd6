#include "ccheckcombox.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMouseEvent>

namespace {

QIcon tick_icon(bool checked) {
    QIcon icon;
    icon.addFile(checked ? ":/Image/checked.ico" : ":/Image/unchecked.ico", QSize(), QIcon::Normal,
                 QIcon::Off);
    return icon;
}

} // namespace

CCheckCombox::CCheckCombox(QWidget* parent) : QComboBox(parent) {}

void CCheckCombox::setTitle(const QString& text, bool flag) {
    insertItem(count(), QIcon(), text, flag);
    title = text;
}

void CCheckCombox::appendItem(const QString& text, bool checked) {
    addItem(tick_icon(checked), text, checked);
}

void CCheckCombox::updateIndexStatus(int index) {
    const bool was_checked = itemData(index, Qt::UserRole).toBool();
    if (index != 0)
        setItemIcon(index, tick_icon(!was_checked));
    setItemData(index, !was_checked, Qt::UserRole);
    emit checkedStateChange(index, !was_checked, this);
}

bool CCheckCombox::in_icon_column(int x_from_left_edge) const {
    return x_from_left_edge >= 0 && x_from_left_edge <= iconSize().width();
}

void CCheckCombox::mousePressEvent(QMouseEvent* event) {
    if (!in_icon_column(qRound(event->position().x()))) {
        QComboBox::mousePressEvent(event);
        setCurrentIndex(0);
    } else if (currentIndex() != 0) {
        updateIndexStatus(currentIndex());
    }
}

// The list asks to close when an item is released and when a press falls outside the list.
// Only a release over the list itself, in its icon column, is a flip.
bool CCheckCombox::cursor_over_open_list() const {
    const QAbstractItemView* list = view();
    if (!list || !list->isVisible())
        return false;
    const QWidget* area = list->viewport();
    return area->rect().contains(area->mapFromGlobal(QCursor::pos()));
}

void CCheckCombox::hidePopup() {
    const int x_from_left_edge = QCursor::pos().x() - mapToGlobal(QPoint(0, 0)).x();
    const int row =
        view() && view()->selectionModel() ? view()->selectionModel()->currentIndex().row() : -1;
    if (cursor_over_open_list() && in_icon_column(x_from_left_edge) && row >= 0)
        updateIndexStatus(row);
    else
        QComboBox::hidePopup();
    setCurrentIndex(0);
}
