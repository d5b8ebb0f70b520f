#include "window/focus_frames.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

/// The styles draw the focus of a button faintly or like a default button's frame, and the
/// table's frameless editors not at all: a frame in the highlight colour marks whatever has the
/// focus, in every style this wraps.
class focus_frame_style : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_FrameFocusRect) {
            drawFocusFrame(option->rect, option->palette, painter);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // Inside a spin box, the spin box draws the frame.
        if (element == PE_PanelLineEdit && (option->state & State_HasFocus) &&
            !(widget && qobject_cast<const QAbstractSpinBox*>(widget->parentWidget())))
            drawFocusFrame(option->rect, option->palette, painter);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element == CE_PushButton && (option->state & State_HasFocus))
            drawFocusFrame(option->rect, option->palette, painter);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        if (control == CC_SpinBox && (option->state & State_HasFocus))
            drawFocusFrame(option->rect, option->palette, painter);
    }

private:
    static void drawFocusFrame(const QRect& rect, const QPalette& colours, QPainter* painter)
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(QPen(colours.color(QPalette::Highlight), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(rect.adjusted(1, 1, -1, -1));
        painter->restore();
    }
};

}  // namespace

void use_focus_frames()
{
    if (dynamic_cast<focus_frame_style*>(QApplication::style()))
        return;
    // The application deletes its old style: the frames wrap a new one of the same kind.
    QApplication::setStyle(new focus_frame_style(QStyleFactory::create(QApplication::style()->objectName())));
}
