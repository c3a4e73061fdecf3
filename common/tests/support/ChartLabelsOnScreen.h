#pragma once
// The labels of a chart's bottom axis as Qt Charts draws them (its text items under the plot), left to
// right: what the user reads, cut texts ("01/07/20...") included.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/chart/ChartServices.h"

inline QStringList BottomLabelsOnScreen(TChart& chart) {
  const QRectF plot = chart.PlotArea();
  std::vector<std::pair<double, QString>> shown;
  for (QGraphicsItem* item : chart.scene()->items()) {
    auto* text = dynamic_cast<QGraphicsTextItem*>(item);
    if (!text || !text->isVisible() || text->toPlainText().isEmpty()) continue;
    const QRectF r = text->sceneBoundingRect();
    if (r.top() < plot.bottom() - 2 || r.top() > plot.bottom() + r.height()) continue;  // not under the plot
    if (text->toPlainText() == chart.AxisTitle(TChart::Bottom)) continue;
    shown.emplace_back(r.left(), text->toPlainText());
  }
  std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QStringList labels;
  for (const auto& [x, label] : shown) labels << label;
  return labels;
}

// Runs `run` with the screen's own font, then with the larger one of many desktops (11 points), set
// before the windows are made (a chart takes its fonts when it is made); the screen's font after.
inline void WithScreenAndDesktopFonts(const std::function<void()>& run) {
  const QFont screenFont = QApplication::font();
  QFont desktopFont = screenFont;
  desktopFont.setPointSize(11);
  for (const QFont& font : {screenFont, desktopFont}) {
    SCOPED_TRACE("a font of " + std::to_string(font.pointSize()) + " points");
    QApplication::setFont(font);
    run();
  }
  QApplication::setFont(screenFont);
}
