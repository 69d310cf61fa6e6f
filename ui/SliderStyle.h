#pragma once

#include <QProxyStyle>

class QSlider;

/// The application's style for one slider, which it belongs to, with a fault of Qt's Fusion style
/// mended: a slider that paints its groove in a state not painted before draws its tick marks in
/// the focus colour, so the ball count's slider, painted first, looked focused at start whatever
/// had the focus. Here the tick marks are drawn on their own, after the rest.
class TSliderStyle : public QProxyStyle
{
public:
    explicit TSliderStyle(QSlider* Slider);

    void drawComplexControl(ComplexControl Control, const QStyleOptionComplex* Option,
                            QPainter* Painter, const QWidget* Widget = nullptr) const override;
};
