/*
 * Paints a slider through a proxy of the style it had, in two passes: everything but the tick
 * marks first, then the tick marks alone on top.
 */
#include "ui/SliderStyle.h"

#include <QSlider>
#include <QStyleFactory>
#include <QStyleOptionSlider>

TSliderStyle::TSliderStyle(QSlider* Slider)
    : QProxyStyle(QStyleFactory::create(Slider->style()->name()))
{
    // The slider owns the style, so the style is deleted along with it.
    setParent(Slider);
}

void TSliderStyle::drawComplexControl(ComplexControl Control, const QStyleOptionComplex* Option,
                                      QPainter* Painter, const QWidget* Widget) const
{
    const auto* Slider = qstyleoption_cast<const QStyleOptionSlider*>(Option);
    if (Control != CC_Slider || !Slider || !(Slider->subControls & SC_SliderTickmarks))
    {
        QProxyStyle::drawComplexControl(Control, Option, Painter, Widget);
        return;
    }
    // A copy, so the caller's option keeps its subcontrols.
    QStyleOptionSlider Part = *Slider;
    Part.subControls = Slider->subControls & ~SC_SliderTickmarks;
    QProxyStyle::drawComplexControl(Control, &Part, Painter, Widget);
    Part.subControls = SC_SliderTickmarks;
    QProxyStyle::drawComplexControl(Control, &Part, Painter, Widget);
}
