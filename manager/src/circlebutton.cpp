#include "circlebutton.h"

CircleButton::CircleButton(QWidget* parent) : QPushButton(parent) {
    resize(60, 60);
}
