#pragma once
// A record view that paints only what changed. Qt repaints a whole table
// or list for a change of any row and for a row added anywhere, and with a
// booth's shots arriving every tick, shaping and drawing every cell's text
// again is most of the tick. The view's viewport is painted from an image
// of itself instead: each paint draws again only the rows whose cells or
// looks (selection, current cell, hover) changed since the image was made,
// moves rows that only moved, and copies the rest. Anything about the view
// as a whole (size, scrolling sideways, columns, palette, font, style,
// focus) draws it all again. The rows are read afresh at every paint, so
// what a model changed without a notice shows as it would without the
// image. GUI thread only.

#include <QImage>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRegion>

#include <cstdint>
#include <vector>

class QAbstractItemView;
class QPainter;
class QPaintEvent;

namespace vekt {
namespace tethra {

class RowPaintCache : public QObject {
  Q_OBJECT

 public:
  // Paints `view` (a table or a list view) from then on; a child of it.
  explicit RowPaintCache(QAbstractItemView* view);
  ~RowPaintCache() override;

  // Rows the view drew since it was made: the work its paints did.
  uint64_t rowsDrawn() const { return m_rowsDrawn; }
  // Paints made from the image.
  uint64_t copies() const { return m_copies; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct row_t {
    int row = -1;
    QRect band;  // the row across the viewport
    uint64_t look = 0;
  };

  // The image made to show the view as it is now, drawing only what
  // changed.
  void refresh();
  // The paint from the image when it shows the view as it is; false when
  // the view must paint itself.
  bool paint(QPaintEvent* event);
  bool current(uint64_t frame, const std::vector<row_t>& rows) const;
  // What the whole view looks like, apart from its rows.
  uint64_t frameKey() const;
  // The rows in sight, each with its band and look.
  std::vector<row_t> rowsInSight() const;
  uint64_t lookOf(int row) const;
  // The viewport's background, as Qt fills it before the view paints.
  void fillBackground(QPainter* p, const QRect& rect) const;
  // Draws `region` of the viewport into `image` through the view's own
  // paint.
  void draw(QImage* image, const QRegion& region);

  QAbstractItemView* m_view;
  QPointer<QWidget> m_viewport;
  QImage m_image;   // the viewport as last painted
  QImage m_spare;   // the next image, while rows move
  uint64_t m_frame = 0;
  std::vector<row_t> m_rows;  // the rows in m_image
  QRegion m_background;       // what m_image shows below and beside the rows
  QPersistentModelIndex m_hover;
  bool m_drawing = false;
  bool m_valid = false;
  bool m_opaque = false;  // the viewport's own, before
  uint64_t m_rowsDrawn = 0;
  uint64_t m_copies = 0;
};

}  // namespace tethra
}  // namespace vekt
