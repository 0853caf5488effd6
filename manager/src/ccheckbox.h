// A check box that reports each new state together with itself, so one slot can serve several.
#pragma once

#include <QCheckBox>

class CCheckBox : public QCheckBox {
    Q_OBJECT

public:
    explicit CCheckBox(QWidget* parent = nullptr);

signals:
    void cstatechaned(int checkstate, CCheckBox* box);

public slots:
    void do_send_signal(int checkstate);
};
