/*
 * Puts camera records into an editable table: the model feeds a sorting and filtering proxy, the
 * proxy feeds the view, and a combo-box delegate edits the property columns. The delegate fills
 * its list from the record behind the cell and hands the chosen text back to the model. Selection
 * changes run to the camera menu and to the count label. The header layout is read from the
 * options once the model is set, and written back when a column is shown or hidden and on
 * destruction.
 */
#include "tethra/ui/tables/cameratable.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include "tethra/models/weftproxymodel.h"

#include "common/src/application.h"
#include "common/src/iconset.h"
#include "common/src/qtconvert.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/appoptions.h"
#include "tethra/models/cameraweftmodel.h"
#include "tethra/ui/contextmenus.h"
#include "tethra/ui/dialogs/formatdialog.h"
#include "tethra/ui/tables/recordtable.h"
#include "ui_cameradbwidget.h"

namespace vekt {
namespace tethra {

namespace {

constexpr int kSortColumn = 1;  // Name
// Absent cameras are the rows whose status text begins with "A".
const char* const kPresentFilter = "^[^A]";

// Null when there are no options; callers test for it, and the layout is then neither restored nor
// saved.
buffer_t* header_option() {
  options_t* o = app_options();
  return o ? &o->cameradbState : nullptr;
}

}  // namespace

CameraDBDelegate::CameraDBDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QWidget* CameraDBDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
  auto* combo = new QComboBox(parent);
  // The wheel alone never gives it the focus.
  combo->setFocusPolicy(Qt::StrongFocus);
  // This brings the combo's wheel events to eventFilter below; the cast is needed because Qt
  // declares createEditor const.
  combo->installEventFilter(const_cast<CameraDBDelegate*>(this));
  // The activated signal comes from a user's choice, not from setCurrentIndex, so filling the list
  // in setEditorData commits nothing.
  connect(combo, QOverload<int>::of(&QComboBox::activated), this, &CameraDBDelegate::closeWidgetEditor);
  return combo;
}

// Qt calls this when the editor opens and again when the cell's data changes, so the list is
// cleared before it is filled; otherwise its values would appear twice.
void CameraDBDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* combo = qobject_cast<QComboBox*>(editor);
  auto* camera = index.data(WEFT_RECORD_ROLE).value<weftcamera_t*>();
  if (!combo || !camera) {
    QStyledItemDelegate::setEditorData(editor, index);
    return;
  }
  if (!weft_camera_is_connected(camera)) {
    combo->clear();
    combo->setEnabled(false);
    return;
  }
  // A negative slot means the column has no property, and it must not reach the properties array.
  int32_t slot = camera_model_column_property(index.column());
  if (slot < 0) {
    QStyledItemDelegate::setEditorData(editor, index);
    return;
  }
  const weftproperty_t& property = camera->properties[slot];
  combo->clear();
  for (uint64_t i = 0; i < property.range.items.count; ++i) {
    strview_t value = property.range.items.data[i];
    combo->addItem(qstring_from_string(value));
  }
  // Items are added in range order, so value_index is also the combo's index. With 5 values, 3
  // selects the fourth, while -1 or 7 gives -1 and nothing is selected.
  int current = property.value_index >= 0 && property.value_index < combo->count() ? (int)property.value_index : -1;
  if (combo->currentIndex() != current) combo->setCurrentIndex(current);
  if (combo->isEnabled() != property.is_writeable) combo->setEnabled(property.is_writeable);
  combo->showPopup();
}

void CameraDBDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  if (auto* combo = qobject_cast<QComboBox*>(editor)) {
    model->setData(index, combo->currentText(), Qt::EditRole);
    return;
  }
  QStyledItemDelegate::setModelData(editor, model, index);
}

// The combo is found through sender(), so this works only as a slot reached by a signal. The
// commit comes first because closing makes the view give up the editor.
void CameraDBDelegate::closeWidgetEditor() {
  QWidget* editor = qobject_cast<QWidget*>(sender());
  emit commitData(editor);
  emit closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool CameraDBDelegate::eventFilter(QObject* object, QEvent* event) {
  if (event->type() == QEvent::Wheel) {
    auto* combo = qobject_cast<QComboBox*>(object);
    if (combo && !combo->hasFocus()) {
      // Returning true keeps the event from the combo, and leaving it ignored lets Qt pass it to
      // the parent, so the table can scroll.
      event->ignore();
      return true;
    }
  }
  return QStyledItemDelegate::eventFilter(object, event);
}

CameraDBWidget::CameraDBWidget(CameraWeftModel* model, Actions* applicationActions, QWidget* parent)
    : QWidget(parent), m_ui(new Ui::CameraDBWidget), m_model(model) {
  m_ui->setupUi(this);
  QTableView* table = m_ui->table;

  m_proxy = record_table_proxy(model, this);
  table->setModel(m_proxy);

  record_table_setup(table, kSortColumn);
  table->setEditTriggers(QAbstractItemView::AllEditTriggers);

  // A delegate of its own for each property column; the Name cell keeps
  // the view's line editor.
  for (int column = CAMERA_MODEL_FIRST_PROPERTY_COLUMN; column <= CAMERA_MODEL_LAST_PROPERTY_COLUMN; ++column)
    table->setItemDelegateForColumn(column, new CameraDBDelegate(this));

  // Restored after the set-up, because a saved state also holds the sort indicator and resize
  // modes and has to win over the defaults.
  if (buffer_t* state = header_option()) record_table_restore_header(table->horizontalHeader(), *state);

  Actions* clockActions = applicationActions;
  m_actions = new Actions(this);
  // Without application actions the clocks menu falls back to the table's own, which is why
  // m_actions is created first.
  if (!clockActions) clockActions = m_actions;
  m_clocksMenu = new QMenu(this);
  m_clocksMenu->addAction(app_icon(ICON_CLOCK_ARROW), tr("Check camera clocks"), clockActions, &Actions::checkClocks);
  m_clocksMenu->addAction(app_icon(ICON_CLOCK_PENCIL), tr("Synchronise to local time"), clockActions,
                          &Actions::syncClocks);
  m_ui->buttonClocks->setMenu(m_clocksMenu);

  m_cameraMenu = new CameraMenu(m_actions, this);
  m_ui->buttonCamera->setMenu(m_cameraMenu);
  table->setContextMenuPolicy(Qt::CustomContextMenu);
  // Taken after setModel, which gives the view a new selection model; connections to an earlier
  // one would stay silent.
  QItemSelectionModel* selection = table->selectionModel();
  connect(selection, &QItemSelectionModel::selectionChanged, m_cameraMenu,
          QOverload<const QItemSelection&, const QItemSelection&>::of(&CameraMenu::setCamera));
  connect(table, &QWidget::customContextMenuRequested, m_cameraMenu, &CameraMenu::popupFromTable);

  m_formatDialog = new FormatDialog(this);
  connect(m_ui->buttonFormat, &QPushButton::clicked, m_formatDialog, &QWidget::show);

  // Built after the header is restored, since each entry's check mark is read from it. Connecting
  // afterwards keeps those first marks from calling setColumnVisible.
  m_columnsMenu = record_table_columns_menu(table->horizontalHeader(), this);
  for (QAction* entry : m_columnsMenu->actions())
    connect(entry, &QAction::toggled, this, &CameraDBWidget::setColumnVisible);
  m_ui->buttonShowColumns->setMenu(m_columnsMenu);

  connect(m_ui->checkShowAbsentCameras, &QCheckBox::toggled, this, &CameraDBWidget::showAbsentCameras);
  connect(table, &QAbstractItemView::activated, m_actions, &Actions::cameraActivate);
  connect(m_ui->buttonRefresh, &QToolButton::clicked, model, &CameraWeftModel::reset);
  connect(selection, &QItemSelectionModel::selectionChanged, this, &CameraDBWidget::updateSelection);
  record_table_announce_resets(table);

  // Unchecking a box that is already unchecked emits nothing, so the filter is applied by a direct
  // call as well.
  m_ui->checkShowAbsentCameras->setChecked(false);
  showAbsentCameras(false);
}

CameraDBWidget::~CameraDBWidget() {
  // The header is reached through m_ui, so it is saved before that is deleted.
  saveHeader();
  delete m_ui;
}

QTableView* CameraDBWidget::table() const { return m_ui->table; }

void CameraDBWidget::saveHeader() {
  if (buffer_t* state = header_option()) record_table_save_header(m_ui->table->horizontalHeader(), state);
}

// The column number travels in the menu entry that sent the signal. A direct call has no sender,
// so it changes and saves nothing.
void CameraDBWidget::setColumnVisible(bool visible) {
  if (record_table_set_column_visible(m_ui->table->horizontalHeader(), sender(), visible)) saveHeader();
}

// The present filter asks for a first character other than "A", so as a pattern it rejects an
// empty status too.
void CameraDBWidget::showAbsentCameras(bool show) {
  record_table_filter(m_proxy, show ? QString() : QString::fromLatin1(kPresentFilter));
}

void CameraDBWidget::updateSelection() {
  int count = record_table_selected_rows(m_ui->table->selectionModel());
  if (count == 0)
    m_ui->labelSelection->setText(tr("No cameras selected"));
  else if (count == 1)
    m_ui->labelSelection->setText(tr("1 camera selected"));
  else
    m_ui->labelSelection->setText(tr("%1 cameras selected").arg(count));
}

}  // namespace tethra
}  // namespace vekt
