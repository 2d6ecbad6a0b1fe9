#pragma once
// A map panel: a coloured panel with a one-line caption until a map picture covers it. The
// picture is drawn at the top left at its own size; the caption wraps when it is too long.
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

namespace ui {

class TVolumeMapPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TVolumeMapPanel(QWidget* parent = nullptr, const QColor& colour = Qt::black);

  // The caption shows while there is no picture.
  void SetCaption(const QString& caption);
  [[nodiscard]] QString Caption() const { return caption_; }
  void SetColor(const QColor& colour);
  [[nodiscard]] QColor Color() const { return colour_; }

  void ShowMap(const QImage& picture);
  // Back to the plain panel with its caption.
  void ClearMap();
  [[nodiscard]] bool HasMap() const { return !picture_.isNull(); }
  // What the panel shows, as drawn.
  [[nodiscard]] QImage Picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
  QString caption_;
  QImage picture_;
};

}  // namespace ui
