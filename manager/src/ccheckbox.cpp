#include "ccheckbox.h"

CCheckBox::CCheckBox(QWidget* parent) : QCheckBox(parent) {
    connect(this, &QCheckBox::stateChanged, this, &CCheckBox::do_send_signal);
}

void CCheckBox::do_send_signal(int checkstate) {
    emit cstatechaned(checkstate, this);
}
