#pragma once
// Panel2, the block map: a black panel whose picture is an off-screen surface copied onto
// it in one piece. Cells are painted into the surface; the panel shows them only once the
// surface is copied (Refresh). The panel reports mouse moves for the hover hints.
#include <QImage>
#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace ui {

class TMapPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TMapPanel(QWidget* parent = nullptr);

  // A new black surface of the panel's size, replacing the previous one, copied to the panel.
  void MakeSurface();
  // Paints cell `cell` (a 3 x 3 square) into the surface in a TColor; places beyond the
  // panel are left out. Nothing happens before the first surface is made.
  void PaintCell(int cell, std::uint32_t colour);
  // Brings the panel up to the surface: one copy of what was painted since the last refresh
  // (the whole surface after it was made).
  void Refresh();

  // Back to a black panel without a surface (the window closed; the next scan makes one).
  void Clear();

  [[nodiscard]] bool HasSurface() const { return !surface_.isNull(); }
  [[nodiscard]] const QImage& Surface() const { return surface_; }
  // What the panel shows.
  [[nodiscard]] const QImage& Shown() const { return shown_; }

  std::function<void(int x, int y, QPoint global)> OnMouseMove;
  std::function<void()> OnMouseLeave;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QImage surface_;
  QImage shown_;
  QRect painted_;  // surface pixels not yet copied to the panel
};

}  // namespace ui
