/*
 * Wraps the application's current style and changes only group boxes. The frame's top line moves
 * to the title's vertical middle and the title shifts right. The frame is drawn here, clipped
 * around the title, before the base style draws the rest.
 */
#include "group_box_style.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace app {

// The proxy owns its base style, so a new instance is created by name instead of wrapping the
// application's own.
GroupBoxStyle::GroupBoxStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

QRect GroupBoxStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                    const QWidget* widget) const
{
    QRect r = QProxyStyle::subControlRect(control, option, sub, widget);
    if (control != CC_GroupBox)
        return r;
    const QRect label = QProxyStyle::subControlRect(control, option, SC_GroupBoxLabel, widget);
    // E.g. a label spanning y 0 to 14 puts the frame's top at 7, so the line runs through the
    // title.
    if (sub == SC_GroupBoxFrame)
        r.setTop(label.top() + label.height() / 2);
    else if (sub == SC_GroupBoxLabel || sub == SC_GroupBoxCheckBox)
        r.translate(6, 0);  // the title stands in the line, not at the corner
    return r;
}

void GroupBoxStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                       const QWidget* widget) const
{
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // The frame, with a gap where the title stands, then the title.
    if (box->subControls & SC_GroupBoxFrame) {
        // Drawn here: the platform's own frame primitive adds a title's height on top.
        const QRect frame = subControlRect(control, box, SC_GroupBoxFrame, widget);
        // The label and the check box together, 2 pixels wider on each side, are clipped out of
        // the line.
        const QRect title = subControlRect(control, box, SC_GroupBoxLabel, widget)
                                .united(subControlRect(control, box, SC_GroupBoxCheckBox, widget))
                                .adjusted(-2, 0, 2, 0);
        painter->save();
        painter->setClipRegion(QRegion(box->rect).subtracted(title));
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(box->palette.color(QPalette::Mid));
        painter->setBrush(Qt::NoBrush);
        // The half-pixel inset puts the one-pixel antialiased pen on pixel centres.
        painter->drawRoundedRect(QRectF(frame).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        painter->restore();
    }
    QStyleOptionGroupBox rest = *box;
    // The frame bit is cleared so the base style draws only the title and the check box.
    rest.subControls = box->subControls & ~SubControls(SC_GroupBoxFrame);
    QProxyStyle::drawComplexControl(control, &rest, painter, widget);
}

}  // namespace app
