#pragma once
// The file-naming dock: the unique tag, the barcode, the sequence and batch
// numbers that photo names draw on, and the option presets. Edits go
// straight into the options and the weft layer, so every node names its
// photos alike; changes made elsewhere come back through optionsChanged,
// the logic's numberingChanged and the weft warnings.
//
// The two texts become parts of file names: separators, ".." and control
// characters are refused as they are typed, and a text is applied once its
// edit is finished, not on every keystroke. The spin boxes show the number
// the options hold even outside 1 to 99999999, which only typed values must
// respect.

#include <QString>
#include <QWidget>

#include "vekt/core/object.h"
#include "vekt/weft/weft.h"

namespace Ui {
class FilenameOptions;
}

namespace vekt {
namespace tethra {

class Actions;
class Logic;

// Whether a typed unique tag or barcode may become part of a file name.
bool filename_part_acceptable(const QString& text);

class FilenameOptions : public QWidget {
  Q_OBJECT

 public:
  static constexpr int NUMBER_MIN = 1;
  static constexpr int NUMBER_MAX = 99999999;

  // The logic's numbering and the actions' batch synchronisation are
  // followed when given.
  FilenameOptions(Logic* logic, Actions* actions, QWidget* parent);
  ~FilenameOptions() override;

 public slots:
  void populateOptions();
  void populateNumbering();
  void activateOptionsPreset(int index);
  void updateUniqueTag(const QString& text);
  void updateBarcode(const QString& text);
  void updateSequenceNum(int sequenceNum);
  void updateBatchNum(int batchNum);
  void warningsUpdated(const vekt::weftwarnings_t* warnings);

 private:
  void updateNamePart(string_t* option, const QString& text);

  Ui::FilenameOptions* m_ui;
  changecounter_t m_shown;  // the options' pair last shown; {0, 0} at first
  weftlistener_t m_listener;
};

}  // namespace tethra
}  // namespace vekt
