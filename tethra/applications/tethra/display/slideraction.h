#pragma once
// A menu entry holding a titled horizontal slider with its value beside it,
// for values of a real range in about a hundred steps. GUI thread only.

#include <QString>
#include <QWidgetAction>

class QLabel;
class QSlider;

namespace vekt {
namespace tethra {

class SliderAction : public QWidgetAction {
  Q_OBJECT

 public:
  explicit SliderAction(QObject* parent);

  // The slider's position in the range's units.
  float value() const;
  float scale() const { return m_scale; }
  QSlider* slider() const { return m_slider; }
  QLabel* valueLabel() const { return m_valueLabel; }
  QLabel* titleLabel() const { return m_titleLabel; }

 signals:
  void valueChanged(int value);

 public slots:
  void setRange(float min, float max);
  void setValue(float value);
  void setText(QString text);
  void convertValue(int value);

 private:
  float m_scale = 100.0f;  // slider steps per unit
  QSlider* m_slider;
  QLabel* m_valueLabel;
  QLabel* m_titleLabel;
};

}  // namespace tethra
}  // namespace vekt
