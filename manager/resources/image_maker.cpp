// Draws the tool's compiled-in images into the folder given, at the sizes the forms and the
// style sheet are laid out for: a window icon, the three main-window button faces, the two faces
// of the round description button and the two tick icons of a check combo.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

using painter_fn = std::function<void(QPainter&, const QRectF&)>;

const QColor teal(0x0E, 0x77, 0x88);
const QColor light(0xE8, 0xF1, 0xF5);
const QColor steel(0x27, 0x40, 0x5A);

void round_face(QPainter& p, const QRectF& r, const QColor& inner) {
    QRadialGradient g(r.center(), r.width() / 2);
    g.setColorAt(0, inner.lighter(140));
    g.setColorAt(1, inner.darker(160));
    p.setBrush(g);
    p.setPen(QPen(light, r.width() / 40));
    p.drawEllipse(r.adjusted(2, 2, -2, -2));
}

void draw_probe(QPainter& p, const QRectF& r) {
    round_face(p, r, steel);
    const QRectF lens(r.x() + r.width() * 0.22, r.y() + r.height() * 0.2, r.width() * 0.42,
                      r.height() * 0.42);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(light, r.width() / 14, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(lens);
    p.drawLine(lens.center() + QPointF(lens.width() * 0.36, lens.height() * 0.36),
               QPointF(r.right() - r.width() * 0.2, r.bottom() - r.height() * 0.2));
}

void draw_gear(QPainter& p, const QRectF& r) {
    round_face(p, r, teal);
    const QPointF c = r.center();
    const double outer = std::min(r.width(), r.height()) * 0.36, inner = outer * 0.72;
    QPainterPath teeth;
    for (int i = 0; i < 16; ++i) {
        const double a = i * M_PI / 8, radius = (i % 2) ? inner : outer;
        const QPointF at = c + QPointF(radius * std::cos(a), radius * std::sin(a));
        i ? teeth.lineTo(at) : teeth.moveTo(at);
    }
    teeth.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(light);
    p.drawPath(teeth);
    p.setBrush(teal.darker(150));
    p.drawEllipse(c, inner * 0.45, inner * 0.45);
}

void draw_bug(QPainter& p, const QRectF& r) {
    round_face(p, r, steel);
    const QPointF c = r.center();
    const double w = r.width() * 0.24, h = r.height() * 0.32;
    p.setPen(QPen(light, r.width() / 30, Qt::SolidLine, Qt::RoundCap));
    for (int side : {-1, 1})
        for (int leg = -1; leg <= 1; ++leg)
            p.drawLine(c + QPointF(side * w * 0.8, leg * h * 0.5),
                       c + QPointF(side * w * 1.6, leg * h * 0.7 + h * 0.1));
    p.setPen(Qt::NoPen);
    p.setBrush(light);
    p.drawEllipse(c + QPointF(0, h * 0.15), w, h);
    p.drawEllipse(c - QPointF(0, h * 1.05), w * 0.55, w * 0.5);
}

void draw_power(QPainter& p, const QRectF& r) {
    round_face(p, r, QColor(0x8A, 0x22, 0x22));
    const QRectF ring =
        r.adjusted(r.width() * 0.28, r.height() * 0.28, -r.width() * 0.28, -r.height() * 0.28);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(light, r.width() / 12, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(ring, 120 * 16, -240 * 16);
    p.drawLine(QPointF(r.center().x(), r.top() + r.height() * 0.2), r.center());
}

void draw_info(QPainter& p, const QRectF& r, const QColor& face) {
    round_face(p, r, face);
    const double u = std::min(r.width(), r.height()) / 10;
    p.setPen(Qt::NoPen);
    p.setBrush(light);
    p.drawEllipse(QPointF(r.center().x(), r.top() + 2.8 * u), u * 0.8, u * 0.8);
    p.drawRoundedRect(QRectF(r.center().x() - u * 0.6, r.top() + 4.2 * u, u * 1.2, 4 * u), u * 0.3,
                      u * 0.3);
}

void draw_box(QPainter& p, const QRectF& r, bool ticked) {
    const QRectF box =
        r.adjusted(r.width() * 0.12, r.height() * 0.12, -r.width() * 0.12, -r.height() * 0.12);
    p.setPen(QPen(light, 2));
    p.setBrush(steel.darker(130));
    p.drawRoundedRect(box, 3, 3);
    if (!ticked)
        return;
    p.setPen(
        QPen(QColor(0x3C, 0xD0, 0x70), r.width() / 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(
        QPolygonF{QPointF(box.left() + box.width() * 0.2, box.center().y()),
                  QPointF(box.left() + box.width() * 0.42, box.bottom() - box.height() * 0.2),
                  QPointF(box.right() - box.width() * 0.15, box.top() + box.height() * 0.2)});
}

bool make(const QString& path, QSize size, const painter_fn& draw) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    QImageWriter writer(path, path.endsWith(".ico") ? "ico" : "png");
    if (!writer.write(image)) {
        std::fprintf(stderr, "image_maker: writing %s failed: %s\n", qPrintable(path),
                     qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: image_maker DIR\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(".")) {
        std::fprintf(stderr, "image_maker: cannot make %s\n", argv[1]);
        return 1;
    }
    const struct {
        const char* name;
        QSize size;
        painter_fn draw;
    } images[] = {
        {"manage.png", {128, 128}, draw_probe},
        {"config.ico", {128, 107}, draw_gear},
        {"bug.ico", {128, 122}, draw_bug},
        {"exit.ico", {128, 128}, draw_power},
        {"info3.png", {383, 380}, [](QPainter& p, const QRectF& r) { draw_info(p, r, steel); }},
        {"info.png", {216, 216}, [](QPainter& p, const QRectF& r) { draw_info(p, r, teal); }},
        {"checked.ico", {35, 33}, [](QPainter& p, const QRectF& r) { draw_box(p, r, true); }},
        {"unchecked.ico", {33, 36}, [](QPainter& p, const QRectF& r) { draw_box(p, r, false); }},
    };
    bool ok = true;
    for (const auto& image : images)
        ok = make(dir.filePath(image.name), image.size, image.draw) && ok;
    return ok ? 0 : 1;
}
