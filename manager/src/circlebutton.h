// A 60 x 60 push button that the style sheet draws round.
#pragma once

#include <QPushButton>

class CircleButton : public QPushButton {
    Q_OBJECT

public:
    explicit CircleButton(QWidget* parent = nullptr);
};
