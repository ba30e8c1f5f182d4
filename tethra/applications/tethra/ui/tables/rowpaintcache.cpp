#include "tethra/ui/tables/rowpaintcache.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QHoverEvent>
#include <QIcon>
#include <QItemSelectionModel>
#include <QListView>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>

#include "tethra/models/weftproxymodel.h"

namespace vekt {
namespace tethra {

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdull;
}

uint64_t hash_bytes(const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

uint64_t hash_variant(const QVariant& value) {
  switch (value.userType()) {
    case QMetaType::UnknownType:
      return 0;
    case QMetaType::QPixmap:
      return mix(1, (uint64_t)value.value<QPixmap>().cacheKey());
    case QMetaType::QIcon:
      return mix(2, (uint64_t)value.value<QIcon>().cacheKey());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
      return mix(3 + (uint64_t)value.userType(), (uint64_t)value.toLongLong());
    default: {
      const QString text = value.toString();
      return mix(100 + (uint64_t)value.userType(), hash_bytes(text.constData(), (size_t)text.size() * sizeof(QChar)));
    }
  }
}

// The text a cell shows: from the records where the model has it, else as
// data() gives it.
uint64_t hash_display(const QModelIndex& index) {
  weftcellkey_t key;
  if (!weft_cell_key(index, Qt::DisplayRole, &key)) return hash_variant(index.data(Qt::DisplayRole));
  switch (key.kind) {
    case weftcellkey_t::KEY_None:
      return 0;
    case weftcellkey_t::KEY_Text:
      return mix(200, hash_bytes(key.text.text, (size_t)key.text.length));
    case weftcellkey_t::KEY_Signed:
      return mix(201, (uint64_t)key.number);
    case weftcellkey_t::KEY_Unsigned:
      return mix(202, key.unsignedNumber);
    case weftcellkey_t::KEY_Real:
      return mix(203, hash_bytes(&key.real, sizeof key.real));
  }
  return 0;
}

// Every role a delegate paints from.
constexpr int kPaintedRoles[] = {Qt::DecorationRole, Qt::TextAlignmentRole, Qt::ForegroundRole,
                                 Qt::BackgroundRole, Qt::FontRole,          Qt::CheckStateRole};

}  // namespace

RowPaintCache::RowPaintCache(QAbstractItemView* view) : QObject(view), m_view(view), m_viewport(view->viewport()) {
  view->viewport()->installEventFilter(this);
  // The image covers the viewport: Qt need not fill it first.
  m_opaque = view->viewport()->testAttribute(Qt::WA_OpaquePaintEvent);
  view->viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // A view's paint comes with its window's update request: the image is
  // made just before, outside any paint (a widget cannot draw itself into
  // an image while it paints).
  qApp->installEventFilter(this);
}

RowPaintCache::~RowPaintCache() {
  // Gone with the view, or the view paints itself from now on.
  if (m_viewport && !m_opaque) m_viewport->setAttribute(Qt::WA_OpaquePaintEvent, false);
}

bool RowPaintCache::eventFilter(QObject* watched, QEvent* event) {
  // Every event of the application comes here: the view is touched only
  // for its viewport's and its window's (while the view is taken down,
  // its children, the viewport first, go while it is no view any more).
  if (!m_viewport) return false;
  if (event->type() == QEvent::UpdateRequest) {
    if (watched == m_viewport->window()) refresh();
    return false;
  }
  if (watched != m_viewport) return false;
  switch (event->type()) {
    case QEvent::Paint:
      // The view's own paint, into the image.
      if (m_drawing) return false;
      return paint(static_cast<QPaintEvent*>(event));
    // The cell under the mouse, as the view tracks it for the style.
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
      m_hover = m_view->indexAt(static_cast<QHoverEvent*>(event)->pos());
      break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
      m_hover = QPersistentModelIndex();
      break;
    default:
      break;
  }
  return false;
}

uint64_t RowPaintCache::frameKey() const {
  QWidget* viewport = m_view->viewport();
  uint64_t h = mix(0, (uint64_t)viewport->width());
  h = mix(h, (uint64_t)viewport->height());
  const qreal ratio = viewport->devicePixelRatioF();
  h = mix(h, hash_bytes(&ratio, sizeof ratio));
  h = mix(h, (uint64_t)(uintptr_t)m_view->model());
  h = mix(h, (uint64_t)(uintptr_t)m_view->style());
  h = mix(h, (uint64_t)viewport->palette().cacheKey());
  h = mix(h, (uint64_t)m_view->palette().cacheKey());
  h = mix(h, hash_variant(viewport->font().key()));
  h = mix(h, (uint64_t)m_view->hasFocus() | (uint64_t)m_view->isActiveWindow() << 1 |
                 (uint64_t)m_view->isEnabled() << 2 | (uint64_t)m_view->alternatingRowColors() << 3 |
                 (uint64_t)m_view->layoutDirection() << 4 | (uint64_t)m_view->textElideMode() << 6);
  h = mix(h, (uint64_t)m_view->iconSize().width() << 32 | (uint64_t)m_view->iconSize().height());
  h = mix(h, (uint64_t)m_view->horizontalScrollBar()->value());
  if (auto* table = qobject_cast<const QTableView*>(m_view)) {
    const QHeaderView* header = table->horizontalHeader();
    for (int c = 0; c < header->count(); ++c) {
      h = mix(h, (uint64_t)header->isSectionHidden(c));
      h = mix(h, (uint64_t)(uint32_t)header->sectionViewportPosition(c) << 32 | (uint64_t)header->sectionSize(c));
    }
    h = mix(h, (uint64_t)table->showGrid() | (uint64_t)table->gridStyle() << 1 | (uint64_t)table->wordWrap() << 8);
  } else if (auto* list = qobject_cast<const QListView*>(m_view)) {
    h = mix(h, (uint64_t)list->modelColumn() | (uint64_t)list->spacing() << 16 | (uint64_t)list->wordWrap() << 32);
  }
  return h;
}

uint64_t RowPaintCache::lookOf(int row) const {
  const QAbstractItemModel* model = m_view->model();
  const QItemSelectionModel* selection = m_view->selectionModel();
  const QModelIndex current = m_view->currentIndex();
  const QModelIndex root = m_view->rootIndex();
  uint64_t h = mix(0, (uint64_t)row & 1);  // alternating rows
  const auto cell = [&](int column) {
    const QModelIndex index = model->index(row, column, root);
    h = mix(h, hash_display(index));
    for (int role : kPaintedRoles) h = mix(h, hash_variant(index.data(role)));
    h = mix(h, (uint64_t)(selection && selection->isSelected(index)) | (uint64_t)(index == current) << 1 |
                   (uint64_t)(index == m_hover) << 2);
  };
  if (auto* table = qobject_cast<const QTableView*>(m_view)) {
    const QHeaderView* header = table->horizontalHeader();
    const int width = m_view->viewport()->width();
    for (int c = 0; c < header->count(); ++c) {
      if (header->isSectionHidden(c)) continue;
      const int x = header->sectionViewportPosition(c);
      if (x < width && x + header->sectionSize(c) > 0) cell(c);
    }
  } else if (auto* list = qobject_cast<const QListView*>(m_view)) {
    cell(list->modelColumn());
  }
  return h;
}

std::vector<RowPaintCache::row_t> RowPaintCache::rowsInSight() const {
  std::vector<row_t> rows;
  const QAbstractItemModel* model = m_view->model();
  if (!model) return rows;
  const int width = m_view->viewport()->width(), height = m_view->viewport()->height();
  const int count = model->rowCount(m_view->rootIndex());
  const auto add = [&](int row, int top, int rowHeight) {
    row_t r;
    r.row = row;
    r.band = QRect(0, top, width, rowHeight);
    r.look = lookOf(row);
    rows.push_back(r);
  };
  if (auto* table = qobject_cast<const QTableView*>(m_view)) {
    for (int row = std::max(table->rowAt(0), 0); row < count; ++row) {
      if (table->isRowHidden(row)) continue;
      const int top = table->rowViewportPosition(row);
      if (top >= height) break;
      add(row, top, table->rowHeight(row));
    }
  } else if (auto* list = qobject_cast<const QListView*>(m_view)) {
    const int column = list->modelColumn();
    const auto rect = [&](int row) { return list->visualRect(model->index(row, column, list->rootIndex())); };
    // Rows stand top to bottom: the first in sight by halves.
    int lo = 0, hi = count;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (rect(mid).bottom() < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    for (int row = lo; row < count; ++row) {
      if (list->isRowHidden(row)) continue;
      const QRect r = rect(row);
      if (r.top() >= height) break;
      add(row, r.top(), r.height());
    }
  }
  return rows;
}

void RowPaintCache::fillBackground(QPainter* p, const QRect& rect) const {
  // As Qt fills a widget that is not opaque: the window's colour, and the
  // viewport's own background over it.
  const QWidget* viewport = m_view->viewport();
  const QBrush background = viewport->palette().brush(viewport->backgroundRole());
  const bool fills = viewport->autoFillBackground();
  if (!fills || !background.isOpaque()) {
    p->setCompositionMode(QPainter::CompositionMode_Source);
    p->fillRect(rect, viewport->palette().brush(QPalette::Window));
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  if (fills) p->fillRect(rect, background);
}

void RowPaintCache::draw(QImage* image, const QRegion& region) {
  if (region.isEmpty()) return;
  QWidget* viewport = m_view->viewport();
  {
    QPainter p(image);
    p.setClipRegion(region);
    fillBackground(&p, region.boundingRect());
  }
  m_drawing = true;
  viewport->render(image, region.boundingRect().topLeft(), region, QWidget::DrawWindowBackground);
  m_drawing = false;
  for (const row_t& r : m_rows)
    if (region.intersects(r.band)) ++m_rowsDrawn;
}

bool RowPaintCache::current(uint64_t frame, const std::vector<row_t>& rows) const {
  if (!m_valid || frame != m_frame || rows.size() != m_rows.size()) return false;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].row != m_rows[i].row || rows[i].band != m_rows[i].band || rows[i].look != m_rows[i].look) return false;
  return true;
}

void RowPaintCache::refresh() {
  QWidget* viewport = m_view->viewport();
  if (!viewport->isVisible()) return;
  const qreal ratio = viewport->devicePixelRatioF();
  const QSize pixels = viewport->size() * ratio;
  const uint64_t frame = frameKey();
  std::vector<row_t> rows = rowsInSight();
  if (m_image.size() == pixels && current(frame, rows)) return;
  QRegion background(viewport->rect());
  for (const row_t& r : rows) background -= r.band;

  if (!m_valid || frame != m_frame || m_image.size() != pixels) {
    if (m_image.size() != pixels) {
      m_image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
      m_spare = QImage();
    }
    m_image.setDevicePixelRatio(ratio);
    m_rows = rows;
    draw(&m_image, viewport->rect());
  } else {
    // Each row of the image that shows what it showed, where it shows now.
    QRegion dirty;
    bool moved = false;
    std::vector<const row_t*> kept(rows.size(), nullptr);
    size_t j = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      while (j < m_rows.size() && m_rows[j].row < rows[i].row) ++j;
      const row_t* was = j < m_rows.size() && m_rows[j].row == rows[i].row ? &m_rows[j] : nullptr;
      const bool same = was && was->look == rows[i].look && was->band.height() == rows[i].band.height();
      const bool stays = same && was->band.top() == rows[i].band.top();
      // A row that moves is copied only when the image holds all of it (not
      // cut at an edge).
      if (stays || (same && viewport->rect().contains(was->band))) {
        kept[i] = was;
        moved = moved || !stays;
      } else {
        dirty += rows[i].band;
      }
    }
    if (background != m_background) dirty += background;
    if (moved) {
      // Rows that only moved (scrolled, or rows came above them) are copied
      // to their new places in the next image, the rest drawn there.
      if (m_spare.size() != pixels) m_spare = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
      m_spare.setDevicePixelRatio(ratio);
      {
        QPainter p(&m_spare);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        if (background == m_background) p.drawImage(QPointF(0, 0), m_image);
        for (size_t i = 0; i < rows.size(); ++i) {
          if (!kept[i]) continue;
          const QRect from = kept[i]->band;
          p.drawImage(QRectF(rows[i].band), m_image,
                      QRectF(from.left() * ratio, from.top() * ratio, from.width() * ratio, from.height() * ratio));
        }
      }
      std::swap(m_image, m_spare);
    }
    m_rows = rows;
    draw(&m_image, dirty);
  }
  m_frame = frame;
  m_background = background;
  m_valid = true;
}

bool RowPaintCache::paint(QPaintEvent* event) {
  QWidget* viewport = m_view->viewport();
  const qreal ratio = viewport->devicePixelRatioF();
  // The image as it was made before this paint, if it still shows the view;
  // else the view paints itself (and the image catches up before the next).
  if (m_image.size() != viewport->size() * ratio || !current(frameKey(), rowsInSight())) {
    QPainter p(viewport);
    fillBackground(&p, event->rect());
    return false;
  }
  QPainter p(viewport);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  for (const QRect& r : event->region())
    p.drawImage(QRectF(r), m_image, QRectF(r.left() * ratio, r.top() * ratio, r.width() * ratio, r.height() * ratio));
  ++m_copies;
  return true;
}

}  // namespace tethra
}  // namespace vekt
