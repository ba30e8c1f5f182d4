#pragma once
// The log viewer: the application log live, a menu of check boxes that
// switch the levels Info, Verbose and Trace per category in the log itself
// (so a switched-off line is written nowhere, the log file included), a
// limit on the lines kept, a button that empties the view and one that
// opens the log file's folder.
//
// The log hands its text over piece by piece; the pieces of one burst (all
// a tick's drain brings) are joined and go into the view in one edit block,
// so a busy log costs one layout per tick, not one per piece.
// GUI thread only.

#include <QByteArray>
#include <QMetaType>
#include <QWidget>

#include <cstdint>

namespace Ui {
class LogWidget;
}

class QCheckBox;
class QMenu;

namespace vekt {

// What each level check box carries in its "loglevel" property.
struct logwidget_data_t {
  int32_t level = 0;     // a log_level_t bit
  int32_t category = 0;  // a log_category_t value
};

class LogWidget : public QWidget {
  Q_OBJECT

 public:
  explicit LogWidget(QWidget* parent);
  ~LogWidget() override;

  Ui::LogWidget* form() const { return m_ui; }
  QMenu* levelMenu() const { return m_levelMenu; }
  // The check box of a level and category, or none.
  QCheckBox* levelCheck(int level, int category) const;
  // Puts the pieces received so far into the view now; otherwise they go
  // once the event loop is back, after the burst.
  void appendPending();

 public slots:
  void handleMessage(const char* str);
  void updateLineHistory(int lineHistory);
  void enableLog(bool enable);

 private:
  void buildLevelMenu();
  void clearView();

  Ui::LogWidget* m_ui = nullptr;
  QMenu* m_levelMenu = nullptr;
  QByteArray m_pending;  // pieces not yet in the view, as received
  bool m_appendPosted = false;
};

}  // namespace vekt

Q_DECLARE_METATYPE(vekt::logwidget_data_t)
