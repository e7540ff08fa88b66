#pragma once
#include <QProxyStyle>

namespace app {

// Draws a group box's frame with its top line through the middle of the
// title, the title standing in a gap of the line, as classic desktop
// toolkits do. The platform style puts the line below the title, through the
// controls that a layout made for the classic look places near a box's top.
class GroupBoxStyle : public QProxyStyle {
public:
    GroupBoxStyle();
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
};

}  // namespace app
