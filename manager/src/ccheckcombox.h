// A drop-down list of switches: item 0 is the group's title, every further item a switch with
// a tick icon. A click in the icon column flips that switch and leaves the list open, so that
// several switches of one group can be flipped in one go; a click elsewhere closes it.
#pragma once

#include <QComboBox>

class CCheckCombox : public QComboBox {
    Q_OBJECT

public:
    explicit CCheckCombox(QWidget* parent = nullptr);

    void setTitle(const QString& title, bool flag);
    void appendItem(const QString& text, bool checked);
    void updateIndexStatus(int index);

    void hidePopup() override;

signals:
    void checkedStateChange(int index, bool bChecked, CCheckCombox* combo);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool in_icon_column(int x_from_left_edge) const;
    bool cursor_over_open_list() const;

    QString title;
};
