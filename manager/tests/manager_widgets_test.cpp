// The switch widgets: the check box that names itself, the check combo whose icon column flips
// switches while its list stays open, and the round button.
#include "ccheckbox.h"
#include "ccheckcombox.h"
#include "circlebutton.h"
#include "manager_test.h"

#include <QAbstractItemView>
#include <QSignalSpy>

class WidgetsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void check_box_reports_every_change_with_itself();
    void circle_button_is_60_by_60();

    void combo_items_carry_title_and_tick_states();
    void flipping_twice_restores_icon_and_state();
    void icon_column_click_flips_and_keeps_list_open();
    void several_flips_in_one_opening();
    void text_click_closes_without_flip();
    void press_outside_list_never_flips_data();
    void press_outside_list_never_flips();
    void closed_combo_icon_press_flips_only_a_shown_switch();

private:
    QRect item_rect(int row) const {
        return combo->view()->visualRect(combo->model()->index(row, 0));
    }
    QPoint icon_point(int row) const; // in the list's viewport
    QPoint text_point(int row) const;
    void click_in_list(QPoint at);
    void open_list();
    bool shows_tick(int row, bool ticked) const;

    QWidget* window = nullptr;
    CCheckCombox* combo = nullptr;
};

void WidgetsTest::init() {
    window = new QWidget;
    window->resize(400, 300);
    combo = new CCheckCombox(window);
    combo->setGeometry(20, 20, 240, 28);
    combo->setTitle("usb类开关", true);
    combo->appendItem("关闭所有usb信息上报", false);
    combo->appendItem("关闭其他usb信息上报", true);
    combo->appendItem("关闭无线网卡信息上报", false);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void WidgetsTest::cleanup() {
    combo->hidePopup();
    delete window;
}

QPoint WidgetsTest::icon_point(int row) const {
    // The list's viewport starts where the combo does; the icon column is the first
    // iconSize().width() pixels of it.
    const QWidget* viewport = combo->view()->viewport();
    const int combo_left = combo->mapToGlobal(QPoint(0, 0)).x();
    const int x =
        combo_left + combo->iconSize().width() / 2 - viewport->mapToGlobal(QPoint(0, 0)).x();
    return QPoint(x, item_rect(row).center().y());
}

QPoint WidgetsTest::text_point(int row) const {
    return QPoint(item_rect(row).center().x() + 40, item_rect(row).center().y());
}

void WidgetsTest::click_in_list(QPoint at) {
    QWidget* viewport = combo->view()->viewport();
    QCursor::setPos(viewport->mapToGlobal(at));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
}

void WidgetsTest::open_list() {
    combo->showPopup();
    QVERIFY(QTest::qWaitForWindowExposed(combo->view()->window()));
    // A release right after the list opened is taken as the end of the opening press.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
}

bool WidgetsTest::shows_tick(int row, bool ticked) const {
    const QSize size(35, 36);
    const QImage want =
        QIcon(ticked ? ":/Image/checked.ico" : ":/Image/unchecked.ico").pixmap(size).toImage();
    return combo->itemIcon(row).pixmap(size).toImage() == want;
}

void WidgetsTest::check_box_reports_every_change_with_itself() {
    CCheckBox box(window);
    QSignalSpy spy(&box, &CCheckBox::cstatechaned);
    box.setChecked(true); // as the window does when it loads the switches
    box.show();
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(5, box.height() / 2));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy[0][0].toInt(), int(Qt::Checked));
    QCOMPARE(spy[1][0].toInt(), int(Qt::Unchecked));
    QCOMPARE(spy[1][1].value<CCheckBox*>(), &box);
}

void WidgetsTest::circle_button_is_60_by_60() {
    CircleButton button(window);
    QCOMPARE(button.size(), QSize(60, 60));
}

void WidgetsTest::combo_items_carry_title_and_tick_states() {
    QCOMPARE(combo->count(), 4);
    QCOMPARE(combo->itemText(0), QString("usb类开关"));
    QVERIFY(combo->itemIcon(0).isNull());
    QCOMPARE(combo->itemData(0).toBool(), true);
    QCOMPARE(combo->itemData(1).toBool(), false);
    QCOMPARE(combo->itemData(2).toBool(), true);
    QVERIFY(shows_tick(1, false));
    QVERIFY(shows_tick(2, true));
    QCOMPARE(combo->currentIndex(), 0);
}

void WidgetsTest::flipping_twice_restores_icon_and_state() {
    QSignalSpy spy(combo, &CCheckCombox::checkedStateChange);
    combo->updateIndexStatus(2);
    QVERIFY(shows_tick(2, false));
    QCOMPARE(combo->itemData(2).toBool(), false);
    combo->updateIndexStatus(2);
    QVERIFY(shows_tick(2, true));
    QCOMPARE(combo->itemData(2).toBool(), true);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy[0][1].toBool(), false);
    QCOMPARE(spy[1][1].toBool(), true);
    QCOMPARE(spy[1][0].toInt(), 2);
    QCOMPARE(spy[1][2].value<CCheckCombox*>(), combo);
}

void WidgetsTest::icon_column_click_flips_and_keeps_list_open() {
    QSignalSpy spy(combo, &CCheckCombox::checkedStateChange);
    open_list();
    click_in_list(icon_point(1));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy[0][0].toInt(), 1);
    QCOMPARE(spy[0][1].toBool(), true);
    QVERIFY(shows_tick(1, true));
    QVERIFY(combo->view()->isVisible());
}

void WidgetsTest::several_flips_in_one_opening() {
    QSignalSpy spy(combo, &CCheckCombox::checkedStateChange);
    open_list();
    click_in_list(icon_point(1));
    click_in_list(icon_point(3));
    click_in_list(icon_point(2));
    QCOMPARE(spy.count(), 3);
    QCOMPARE(combo->itemData(1).toBool(), true);
    QCOMPARE(combo->itemData(2).toBool(), false);
    QCOMPARE(combo->itemData(3).toBool(), true);
    QVERIFY(combo->view()->isVisible());
}

void WidgetsTest::text_click_closes_without_flip() {
    QSignalSpy spy(combo, &CCheckCombox::checkedStateChange);
    open_list();
    click_in_list(text_point(2));
    QCOMPARE(spy.count(), 0);
    QTRY_VERIFY(!combo->view()->isVisible());
    QCOMPARE(combo->itemData(2).toBool(), true);
    // The toolkit makes the clicked item current after the list closed.
    QCOMPARE(combo->currentIndex(), 2);
}

void WidgetsTest::press_outside_list_never_flips_data() {
    QTest::addColumn<int>("below_list");
    QTest::newRow("just below the list") << 10;
    QTest::newRow("far below the list") << 150;
    QTest::newRow("far above the list") << -1;
}

// A press outside the open list, in the icon column's x range, closes the list and flips
// nothing, whichever item was hovered last.
void WidgetsTest::press_outside_list_never_flips() {
    QFETCH(int, below_list);
    QSignalSpy spy(combo, &CCheckCombox::checkedStateChange);
    open_list();
    QWidget* popup = combo->view()->window();
    combo->view()->setCurrentIndex(combo->model()->index(3, 0)); // the last item hovered
    const int x = combo->mapToGlobal(QPoint(0, 0)).x() + 2;
    const int y = below_list >= 0 ? popup->mapToGlobal(QPoint(0, popup->height())).y() + below_list
                                  : popup->mapToGlobal(QPoint(0, 0)).y() - 200;
    const QPoint global(x, y);
    QCursor::setPos(global);
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->mapFromGlobal(global));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(combo->itemData(3).toBool(), false);
    QTRY_VERIFY(!combo->view()->isVisible());
    QCOMPARE(combo->currentIndex(), 0);
}

void WidgetsTest::closed_combo_icon_press_flips_only_a_shown_switch() {
    QSignalSpy spy(combo, &CCheckCombox::checkedStateChange);
    const QPoint icon(combo->iconSize().width() / 2, combo->height() / 2);
    QCursor::setPos(combo->mapToGlobal(icon));
    QTest::mouseClick(combo, Qt::LeftButton, {}, icon);
    QCOMPARE(spy.count(), 0);
    QVERIFY(!combo->view()->isVisible());

    combo->setCurrentIndex(2); // as after a click on that switch's text
    QTest::mouseClick(combo, Qt::LeftButton, {}, icon);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy[0][0].toInt(), 2);
    QCOMPARE(combo->itemData(2).toBool(), false);

    // A press beside the icon column opens the list and shows the title again.
    const QPoint beside(combo->width() / 2, combo->height() / 2);
    QCursor::setPos(combo->mapToGlobal(beside));
    QTest::mousePress(combo, Qt::LeftButton, {}, beside);
    QVERIFY(combo->view()->isVisible());
    QCOMPARE(combo->currentIndex(), 0);
    QTest::mouseRelease(combo, Qt::LeftButton, {}, beside);
}

MANAGER_TEST_MAIN(WidgetsTest, false)
#include "manager_widgets_test.moc"
