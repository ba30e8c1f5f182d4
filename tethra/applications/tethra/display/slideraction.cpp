/*
 * Maps a real range onto an integer slider: m_scale holds the steps per unit, and each conversion
 * between position and value goes through it.
 */
#include "tethra/display/slideraction.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>
#include <QWidget>

namespace vekt {
namespace tethra {

SliderAction::SliderAction(QObject* parent) : QWidgetAction(parent) {
  auto* widget = new QWidget();
  auto* column = new QVBoxLayout(widget);
  m_titleLabel = new QLabel(widget);
  m_titleLabel->setTextFormat(Qt::PlainText);
  m_titleLabel->hide();
  column->addWidget(m_titleLabel);
  auto* row = new QHBoxLayout();
  m_slider = new QSlider(Qt::Horizontal, widget);
  m_valueLabel = new QLabel(QStringLiteral("1.00"), widget);
  row->addWidget(m_slider);
  row->addWidget(m_valueLabel);
  column->addLayout(row);
  setDefaultWidget(widget);
  m_slider->setRange(0, 100);
  m_slider->setValue(100);
  // Connected last, so the initial value of 100 sends no signal; the label's "1.00" above is
  // preset to match it.
  connect(m_slider, &QSlider::valueChanged, this, &SliderAction::convertValue);
}

float SliderAction::value() const { return (float)m_slider->value() / m_scale; }

void SliderAction::setRange(float min, float max) {
  // About a hundred steps whatever the range: 0..1 in 0.01, 0..4 in 0.04.
  if (!(max > min)) return;
  // The scale is set before the slider's range, since a range change can move the slider and run
  // convertValue at once. For 0..4 it is 25.
  m_scale = 100.0f / (max - min);
  m_slider->setRange((int)(min * m_scale), (int)(max * m_scale));
}

// The cast cuts towards zero: with 25 steps per unit, 1.5 gives position 37, which reads back as
// 1.48.
void SliderAction::setValue(float value) { m_slider->setValue((int)(value * m_scale)); }

void SliderAction::setText(QString text) {
  m_titleLabel->setText(text);
  m_titleLabel->setVisible(!text.isEmpty());
}

void SliderAction::convertValue(int position) {
  const float v = (float)position / m_scale;
  m_valueLabel->setText(QString::asprintf("%.2f", (double)v));
  emit valueChanged((int)v);
}

}  // namespace tethra
}  // namespace vekt
