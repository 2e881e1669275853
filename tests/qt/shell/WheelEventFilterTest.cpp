#include "qt/shell/WheelEventFilter.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace
{

// A scroll area taller inside than its view, holding the four kinds of value control.
struct ControlsInAScrollArea
{
    ControlsInAScrollArea()
    {
        auto* contents = new QWidget;
        auto* layout = new QVBoxLayout(contents);
        spin->setRange(0, 100);
        spin->setValue(50);
        double_spin->setRange(0, 100);
        double_spin->setValue(50);
        combo->addItems({"a", "b", "c", "d"});
        combo->setCurrentIndex(1);
        slider->setRange(0, 100);
        slider->setValue(50);
        for (QWidget* w : controls())
            layout->addWidget(w);
        label->setMinimumHeight(2000);
        layout->addWidget(label);
        area.setWidget(contents);
        area.resize(300, 200);
        area.show();
        area.verticalScrollBar()->setValue(0);
    }

    std::vector<QWidget*> controls() const { return {spin, double_spin, combo, slider}; }

    // Each control's value, and the area's scroll position.
    std::vector<double> values() const
    {
        return {double(spin->value()), double_spin->value(), double(combo->currentIndex()),
                double(slider->value()), double(area.verticalScrollBar()->value())};
    }

    QScrollArea area;
    QSpinBox* spin = new QSpinBox;
    QDoubleSpinBox* double_spin = new QDoubleSpinBox;
    QComboBox* combo = new QComboBox;
    QSlider* slider = new QSlider(Qt::Horizontal);
    QLabel* label = new QLabel("below");
};

// One notch down over the widget's centre, delivered as the window system would deliver it: a
// spontaneous event goes to the widget, then to its parents while nobody accepts it (Qt sends a
// synthesised wheel event to its receiver only). Like QTest's key events it goes to notify
// directly, since sendEvent would clear the spontaneous mark.
void wheelDown(QWidget* w)
{
    const QPointF centre(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent event(centre, w->mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(w, &event);
}

} // namespace

TEST(WheelEventFilterTest, ItsMetaObjectIsItsOwn)
{
    const QMetaObject& meta = WheelEventFilter::staticMetaObject;
    EXPECT_STREQ("WheelEventFilter", meta.className());
    EXPECT_EQ(0, meta.methodCount() - meta.methodOffset());
}

TEST(WheelEventFilterTest, FilteredControlsIgnoreTheWheelAndTheAreaDoesNotScroll)
{
    for (bool focused : {false, true})
    {
        ControlsInAScrollArea ui;
        WheelEventFilter filter(&ui.area);
        for (QWidget* w : ui.controls())
            w->installEventFilter(&filter);
        const std::vector<double> before = ui.values();
        for (QWidget* w : ui.controls())
        {
            if (focused)
                w->setFocus(Qt::OtherFocusReason);
            wheelDown(w);
        }
        EXPECT_EQ(before, ui.values()) << (focused ? "focused" : "unfocused");

        // Keys still work.
        for (QWidget* w : ui.controls())
            QTest::keyClick(w, Qt::Key_Up);
        EXPECT_EQ(51, ui.spin->value());
        EXPECT_EQ(51.0, ui.double_spin->value());
        EXPECT_EQ(0, ui.combo->currentIndex());
        EXPECT_EQ(51, ui.slider->value());
    }
}

TEST(WheelEventFilterTest, WithoutTheFilterTheWheelChangesTheValues)
{
    ControlsInAScrollArea ui;
    for (QWidget* w : ui.controls())
        wheelDown(w);
    EXPECT_EQ(49, ui.spin->value());
    EXPECT_EQ(49.0, ui.double_spin->value());
    EXPECT_EQ(2, ui.combo->currentIndex());
    EXPECT_LT(ui.slider->value(), 50);
    // Over plain content the wheel scrolls the area, so the filtered case could have shown it.
    wheelDown(ui.label);
    EXPECT_GT(ui.area.verticalScrollBar()->value(), 0);
}

TEST(WheelEventFilterTest, OtherEventsPassThrough)
{
    ControlsInAScrollArea ui;
    WheelEventFilter filter(&ui.area);
    ui.spin->installEventFilter(&filter);
    QTest::mouseClick(ui.spin, Qt::LeftButton, Qt::NoModifier,
                      QPoint(ui.spin->width() - 5, ui.spin->height() / 4));
    EXPECT_EQ(51, ui.spin->value()); // the up arrow
    QEvent hide(QEvent::Hide);
    EXPECT_FALSE(filter.eventFilter(ui.spin, &hide));
}
